// The toolkit's Tk layer: RAII handles for Tcl objects and commands, and the interpreter that
// owns them. This is the only header that includes tcl.h and tk.h; public headers see just a
// forward declaration of Interp.
//
// Every Tcl command implemented in C++ is entered through one extern "C" trampoline that catches
// every exception and turns it into a Tcl error, so no exception ever crosses Tcl's C frames.
//
// Thread safety: an Interp and everything it owns are used on the thread that created it only
// (checked by check_thread()). PosterState is the one piece shared with other threads; its
// mutex guards `alive`.
#pragma once

#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/tk_app.hpp"

namespace zelvo::toolkit::detail {

/// Owns one reference to a Tcl object.
class ObjRef {
 public:
  ObjRef() = default;
  explicit ObjRef(Tcl_Obj* obj) : obj_(obj) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
  }
  ObjRef(const ObjRef& other) : ObjRef(other.obj_) {}
  ObjRef(ObjRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  ObjRef& operator=(ObjRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~ObjRef() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
  }
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_ = nullptr;
};

ObjRef make_obj(std::string_view text);
ObjRef make_obj(long long number);
ObjRef make_obj(double number);
ObjRef make_list(std::span<const ObjRef> items);
/// The Tcl object for one command argument of the public interface.
ObjRef make_arg_obj(const TclArg& arg);

/// Body of a C++ Tcl command: gets the arguments after the command name, returns the result
/// text. Throwing reports a Tcl error with the exception's message.
using CommandBody = std::function<std::string(std::span<Tcl_Obj* const> args)>;

/// A Tcl command implemented in C++; deleted from the interpreter when the handle is destroyed.
class Command {
 public:
  Command(Tcl_Interp* interp, std::string name, CommandBody body);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const ObjRef& name() const { return name_; }

  struct Slot {
    CommandBody body;
    Tcl_Command token = nullptr;  ///< null once Tcl has deleted the command itself
  };

 private:
  Tcl_Interp* interp_;
  ObjRef name_;
  std::unique_ptr<Slot> slot_;
};

/// What a VirtualEventPoster shares with the event-loop thread.
struct PosterState {
  std::mutex mutex;
  bool alive = true;  ///< guarded by mutex; cleared by the owning Interp before it goes away
  Tcl_ThreadId thread = nullptr;
  Tcl_Interp* interp = nullptr;  ///< used on the owning thread only
  std::string path;
  std::string virtual_event;
};

/// The interpreter with Tk, and every C++ command registered in it.
class Interp : public std::enable_shared_from_this<Interp> {
 public:
  explicit Interp(const TkAppOptions& options);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  /// Throws std::logic_error when called from a thread other than the owner.
  void check_thread() const;

  /// Runs one command; returns its result object (valid until the next command). Throws TkError.
  Tcl_Obj* eval(std::span<const ObjRef> objv);
  Tcl_Obj* eval(std::initializer_list<ObjRef> objv) {
    return eval(std::span<const ObjRef>(objv.begin(), objv.size()));
  }

  /// The command name that runs `callback` with the event fields appended by the binding
  /// script; registered on first use.
  const ObjRef& command_for(const Callback& callback);
  /// The command name that runs a validation callback; registered on first use.
  const ObjRef& command_for(const ValidateCallback& callback);
  /// The binding script for `callback`: its command followed by Tk's event substitutions.
  const ObjRef& binding_script_for(const Callback& callback);

  void after(std::chrono::milliseconds delay, std::function<void()> action);
  std::string make_command(std::function<void()> action);
  void on_background_error(std::function<void(const std::string& message)> handler);
  VirtualEventPoster make_poster(const std::string& path, const std::string& virtual_event);

  std::string unique_name(std::string_view prefix);

 private:
  struct Registered {
    std::unique_ptr<Command> command;  ///< its body holds a copy of the callback
    ObjRef script;                     ///< binding script, for event callbacks
  };

  Tcl_Interp* interp_ = nullptr;
  std::thread::id owner_;
  std::uint64_t next_id_ = 0;
  std::map<const void*, Registered> callbacks_;
  std::map<std::uint64_t, std::function<void()>> timers_;
  std::unique_ptr<Command> timer_command_;
  std::vector<std::unique_ptr<Command>> commands_;
  std::vector<std::shared_ptr<PosterState>> posters_;
};

}  // namespace zelvo::toolkit::detail
