// The Tk layer's handles and interpreter: object constructors, the command trampoline, timers
// and the cross-thread event channel.
#include "toolkit/tcl_interp.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zelvo::toolkit::detail {

namespace {

// The binding script's substitutions, in the order run_event_callback() reads them.
constexpr std::string_view kEventSubstitutions = " %T %W %K %s %x %y";

TkEvent event_from_args(Tcl_Interp* interp, std::span<Tcl_Obj* const> args) {
  if (args.size() != 6) throw std::invalid_argument("event callback needs six fields");
  TkEvent event;
  if (Tcl_GetIntFromObj(interp, args[0], &event.type) != TCL_OK) event.type = 0;
  std::string path = Tcl_GetString(args[1]);
  // Keeps just the last path component: ".panel.start" gives "start", and the main window "."
  // gives an empty name.
  auto last_dot = path.rfind('.');
  event.widget = last_dot == std::string::npos ? path : path.substr(last_dot + 1);
  event.keysym = Tcl_GetString(args[2]);
  long state = 0;
  if (Tcl_GetLongFromObj(interp, args[3], &state) == TCL_OK)
    event.state = static_cast<unsigned long>(state);
  if (Tcl_GetIntFromObj(interp, args[4], &event.x) != TCL_OK) event.x = 0;
  if (Tcl_GetIntFromObj(interp, args[5], &event.y) != TCL_OK) event.y = 0;
  // A failed conversion above leaves its error message in the interpreter; it is cleared because
  // such a field is not an error here.
  Tcl_ResetResult(interp);
  return event;
}

// The header must stay the first member: Tcl sees just a Tcl_Event*, and the handler and the
// delete filter cast it back. The state pointer owns nothing; the Interp's posters_ keeps its
// target alive while events are queued.
struct PostedEvent {
  Tcl_Event header;
  PosterState* state;
};

}  // namespace

extern "C" {

// The one entry from Tcl into C++ commands.
static int command_trampoline(ClientData data, Tcl_Interp* interp, int objc,
                              Tcl_Obj* const objv[]) {
  auto* slot = static_cast<Command::Slot*>(data);
  try {
    // objv[0] is the command's own name, so the body's arguments start at objv + 1.
    std::string result = slot->body(std::span<Tcl_Obj* const>(objv + 1, objc - 1));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
    return TCL_OK;
  } catch (const std::exception& error) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.what(), -1));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception", -1));
  }
  return TCL_ERROR;
}

// Tcl calls this whenever the command goes away, be it through ~Command, a script or the
// interpreter's end. Clearing the token keeps ~Command from deleting the command a second time
// through a stale token.
static void command_deleted(ClientData data) { static_cast<Command::Slot*>(data)->token = nullptr; }

// Runs on the event-loop thread for every event queued by a VirtualEventPoster.
static int posted_event_handler(Tcl_Event* event, int /*flags*/) {
  PosterState* state = reinterpret_cast<PostedEvent*>(event)->state;
  try {
    // With "-when tail" the virtual event is itself queued, so its bindings run in a later pass of
    // the event loop and not inside this handler.
    ObjRef objv[] = {make_obj("event"),     make_obj("generate"),
                     make_obj(state->path), make_obj(state->virtual_event),
                     make_obj("-when"),     make_obj("tail")};
    Tcl_Obj* raw[std::size(objv)];
    for (std::size_t i = 0; i < std::size(objv); ++i) raw[i] = objv[i].get();
    // A window that is gone (the program is closing) simply drops the event.
    if (Tcl_EvalObjv(state->interp, static_cast<int>(std::size(raw)), raw, TCL_EVAL_GLOBAL) !=
        TCL_OK)
      Tcl_ResetResult(state->interp);
  } catch (...) {
  }
  // 1 tells Tcl that the event is done and may be freed. It is returned after a failure too, since
  // 0 would leave the event in the queue to be tried again.
  return 1;
}

// Tcl gives every thread that allocates through it a memory cache and thread data of its own,
// which only Tcl_FinalizeThread gives back. The threads that post are mostly short-lived (a
// worker per device action, a monitor per run); without this, each one that ends would leave
// some kilobytes behind, and a day of runs would add up.
struct ForeignThreadRelease {
  ForeignThreadRelease() = default;
  ~ForeignThreadRelease() { Tcl_FinalizeThread(); }
  ForeignThreadRelease(const ForeignThreadRelease&) = delete;
  ForeignThreadRelease& operator=(const ForeignThreadRelease&) = delete;
};

// Arranges Tcl_FinalizeThread for when the calling thread ends.
static void release_tcl_at_thread_exit() {
  // Constructed on the thread's first pass through here and destroyed when the thread ends, so
  // many posts from one thread still lead to a single Tcl_FinalizeThread.
  thread_local ForeignThreadRelease release;
  (void)release;
}

// Filter for Tcl_DeleteEvents. The handler is compared first because only an event with this
// handler is known to be a PostedEvent that may be cast.
static int is_posted_event_of(Tcl_Event* event, ClientData data) {
  return event->proc == posted_event_handler &&
         reinterpret_cast<PostedEvent*>(event)->state == static_cast<PosterState*>(data);
}

}  // extern "C"

ObjRef make_obj(std::string_view text) {
  return ObjRef(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}
// A plain int is ambiguous between this overload and the double one, which is why callers cast to
// long long.
ObjRef make_obj(long long number) { return ObjRef(Tcl_NewWideIntObj(number)); }
ObjRef make_obj(double number) { return ObjRef(Tcl_NewDoubleObj(number)); }

// The list takes its own reference to each item, so the caller's ObjRefs may go away afterwards.
// Appending needs an unshared list, which this new one with its single reference is.
ObjRef make_list(std::span<const ObjRef> items) {
  ObjRef list(Tcl_NewListObj(0, nullptr));
  for (const ObjRef& item : items) Tcl_ListObjAppendElement(nullptr, list.get(), item.get());
  return list;
}

ObjRef make_arg_obj(const TclArg& arg) {
  struct Visitor {
    ObjRef operator()(const std::string& text) const { return make_obj(std::string_view(text)); }
    ObjRef operator()(long long number) const { return make_obj(number); }
    ObjRef operator()(double number) const { return make_obj(number); }
    // Becomes a real Tcl list, so {"a b", "c"} stays two elements and the space needs no quoting.
    ObjRef operator()(const std::vector<std::string>& texts) const {
      std::vector<ObjRef> items;
      for (const auto& text : texts) items.push_back(make_obj(std::string_view(text)));
      return make_list(items);
    }
    ObjRef operator()(const Image& image) const { return make_obj(std::string_view(image.name())); }
    ObjRef operator()(const Font& font) const { return make_obj(std::string_view(font.name())); }
  };
  return std::visit(Visitor{}, arg);
}

// Tcl keeps the raw Slot pointer as client data. The slot lives on the heap so that its address
// stays fixed, and it must outlive the registered command.
Command::Command(Tcl_Interp* interp, std::string name, CommandBody body)
    : interp_(interp), name_(make_obj(name)), slot_(std::make_unique<Slot>()) {
  slot_->body = std::move(body);
  slot_->token =
      Tcl_CreateObjCommand(interp_, name.c_str(), command_trampoline, slot_.get(), command_deleted);
}

Command::~Command() {
  // Deleting by token also finds a command that was renamed. command_deleted runs inside this
  // call, while slot_ still exists.
  if (slot_->token != nullptr) Tcl_DeleteCommandFromToken(interp_, slot_->token);
}

Interp::Interp(const TkAppOptions& options) : owner_(std::this_thread::get_id()) {
  static std::once_flag found_executable;
  // Tcl wants this once per process, before the first interpreter is created; later Interps skip
  // it.
  std::call_once(found_executable, [] { Tcl_FindExecutable(nullptr); });
  interp_ = Tcl_CreateInterp();
  // Set before Tk_Init, which takes the application's name from argv0.
  Tcl_SetVar(interp_, "argv0", options.app_name.c_str(), TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // The message is copied first because the result text belongs to the interpreter deleted next.
    std::string message = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    throw TkError(message);
  }
  timer_command_ = std::make_unique<Command>(
      interp_, unique_name("zelvo_timer"), [this](std::span<Tcl_Obj* const> args) {
        Tcl_WideInt id = 0;
        if (args.size() != 1 || Tcl_GetWideIntFromObj(nullptr, args[0], &id) != TCL_OK)
          throw std::invalid_argument("timer needs its id");
        auto it = timers_.find(static_cast<std::uint64_t>(id));
        if (it == timers_.end()) return std::string();
        // The action is moved out and its entry erased before it runs, so it runs at most once,
        // may start new timers itself, and leaves no entry behind if it throws.
        auto action = std::move(it->second);
        timers_.erase(it);
        action();
        return std::string();
      });
}

Interp::~Interp() {
  for (const auto& poster : posters_) {
    // post() holds the same mutex from its check of alive until its event is queued. Once this
    // loop is through, no poster can add another event, and the deletion that follows catches all
    // that are still waiting with a pointer to their state.
    std::lock_guard lock(poster->mutex);
    poster->alive = false;
  }
  for (const auto& poster : posters_) Tcl_DeleteEvents(is_posted_event_of, poster.get());
  // Windows are destroyed while the callback commands still exist, because <Destroy> bindings may
  // run them. Tcl is called directly since eval() throws on failure, which a destructor must not
  // do.
  if (Tk_MainWindow(interp_) != nullptr) {
    ObjRef destroy[] = {make_obj("destroy"), make_obj(".")};
    Tcl_Obj* raw[] = {destroy[0].get(), destroy[1].get()};
    Tcl_EvalObjv(interp_, 2, raw, TCL_EVAL_GLOBAL);
  }
  // ~Command still uses interp_, so the commands have to go before Tcl_DeleteInterp. Timers that
  // have not fired are dropped without running.
  callbacks_.clear();
  commands_.clear();
  timer_command_.reset();
  timers_.clear();
  Tcl_DeleteInterp(interp_);
}

void Interp::check_thread() const {
  if (std::this_thread::get_id() != owner_)
    throw std::logic_error("Tk used from a thread other than its event-loop thread");
}

Tcl_Obj* Interp::eval(std::span<const ObjRef> objv) {
  check_thread();
  constexpr std::size_t kInline = 16;
  Tcl_Obj* inline_raw[kInline];
  std::vector<Tcl_Obj*> heap_raw;
  Tcl_Obj** raw = inline_raw;
  // Up to 16 arguments use the stack array; a 17th moves the pointers to the heap. They are
  // borrowed either way: the caller's ObjRefs hold the references Tcl needs during the call.
  if (objv.size() > kInline) {
    heap_raw.resize(objv.size());
    raw = heap_raw.data();
  }
  for (std::size_t i = 0; i < objv.size(); ++i) raw[i] = objv[i].get();
  if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), raw, TCL_EVAL_GLOBAL) != TCL_OK)
    throw TkError(Tcl_GetStringResult(interp_));
  // The interpreter owns this object, so a caller copies what it needs before running another
  // command, as TkApp::call does with the text.
  return Tcl_GetObjResult(interp_);
}

// Callbacks with the same identity share one command, however many bindings use them. Entries stay
// until ~Interp, even after an unbind, and the returned reference stays valid as long, since
// inserting into a std::map moves no element.
const ObjRef& Interp::command_for(const Callback& callback) {
  auto it = callbacks_.find(callback.identity());
  if (it == callbacks_.end()) {
    auto command = std::make_unique<Command>(interp_, unique_name("zelvo_event"),
                                             [this, callback](std::span<Tcl_Obj* const> args) {
                                               callback(event_from_args(interp_, args));
                                               return std::string();
                                             });
    // For a command named zelvo_event_7 the script is "zelvo_event_7 %T %W %K %s %x %y"; Tk
    // replaces the fields at each event.
    std::string script = Tcl_GetString(command->name().get());
    script += kEventSubstitutions;
    it = callbacks_.emplace(callback.identity(), Registered{std::move(command), make_obj(script)})
             .first;
  }
  return it->second.command->name();
}

const ObjRef& Interp::binding_script_for(const Callback& callback) {
  // Called for its side effect: it registers the callback if needed, so the at() below finds an
  // entry.
  command_for(callback);
  return callbacks_.at(callback.identity()).script;
}

const ObjRef& Interp::command_for(const ValidateCallback& callback) {
  auto it = callbacks_.find(callback.identity());
  if (it == callbacks_.end()) {
    auto command = std::make_unique<Command>(interp_, unique_name("zelvo_validate"),
                                             [callback](std::span<Tcl_Obj* const> args) {
                                               std::vector<std::string> values;
                                               for (Tcl_Obj* arg : args)
                                                 values.emplace_back(Tcl_GetString(arg));
                                               // Tk reads the result of a validation command as a
                                               // boolean: "1" accepts the edit and "0" refuses it.
                                               return std::string(callback(values) ? "1" : "0");
                                             });
    it = callbacks_.emplace(callback.identity(), Registered{std::move(command), ObjRef()}).first;
  }
  return it->second.command->name();
}

// The action stays in timers_ and Tcl gets just its id. With id 12 and a delay of 250 ms the
// command run is "after 250 {zelvo_timer_0 12}", and the timer command looks up 12 when it fires.
void Interp::after(std::chrono::milliseconds delay, std::function<void()> action) {
  std::uint64_t id = next_id_++;
  timers_.emplace(id, std::move(action));
  ObjRef script[] = {timer_command_->name(), make_obj(static_cast<long long>(id))};
  eval({make_obj("after"), make_obj(static_cast<long long>(delay.count())), make_list(script)});
}

std::string Interp::make_command(std::function<void()> action) {
  check_thread();
  auto command = std::make_unique<Command>(interp_, unique_name("zelvo_command"),
                                           [action = std::move(action)](std::span<Tcl_Obj* const>) {
                                             action();
                                             return std::string();
                                           });
  std::string name = Tcl_GetString(command->name().get());
  commands_.push_back(std::move(command));
  return name;
}

void Interp::on_background_error(std::function<void(const std::string& message)> handler) {
  check_thread();
  auto command = std::make_unique<Command>(
      interp_, unique_name("zelvo_background_error"),
      [handler = std::move(handler)](std::span<Tcl_Obj* const> args) {
        // Tcl passes the error's message and its options dictionary.
        handler(args.empty() ? std::string() : std::string(Tcl_GetString(args[0])));
        return std::string();
      });
  // The command is stored after this succeeds; if eval() throws, the local handle removes it
  // again. A handler set earlier stays registered until ~Interp but is no longer called.
  eval({make_obj("interp"), make_obj("bgerror"), make_obj(""), command->name()});
  commands_.push_back(std::move(command));
}

VirtualEventPoster Interp::make_poster(const std::string& path, const std::string& virtual_event) {
  check_thread();
  auto state = std::make_shared<PosterState>();
  state->thread = Tcl_GetCurrentThread();
  state->interp = interp_;
  state->path = path;
  state->virtual_event = virtual_event;
  // This second owner keeps the state alive for queued events after the last poster copy is gone,
  // and lets ~Interp reach it to clear alive.
  posters_.push_back(state);
  return VirtualEventPoster(std::move(state));
}

// One counter serves names and timer ids, so numbers do not repeat within an Interp but may skip:
// a font could be zelvo_font_4 and the next image zelvo_image_5.
std::string Interp::unique_name(std::string_view prefix) {
  return std::string(prefix) + "_" + std::to_string(next_id_++);
}

}  // namespace zelvo::toolkit::detail

namespace zelvo::toolkit {

VirtualEventPoster::VirtualEventPoster(std::shared_ptr<detail::PosterState> state)
    : state_(std::move(state)) {}

bool VirtualEventPoster::post() const {
  // Held to the end of the function, so the Interp cannot shut down between the check of alive and
  // the queueing.
  std::lock_guard lock(state_->mutex);
  if (!state_->alive) return false;
  // The event-loop thread is left out, because its Tcl data is still in use by the interpreter.
  if (Tcl_GetCurrentThread() != state_->thread) detail::release_tcl_at_thread_exit();
  // Tcl frees the event itself once it is handled or deleted, so the memory must come from ckalloc
  // and not from new.
  auto* event = reinterpret_cast<detail::PostedEvent*>(ckalloc(sizeof(detail::PostedEvent)));
  event->header.proc = detail::posted_event_handler;
  event->header.nextPtr = nullptr;
  event->state = state_.get();
  Tcl_ThreadQueueEvent(state_->thread, &event->header, TCL_QUEUE_TAIL);
  // Queueing alone does not wake a thread that sleeps in Tcl_DoOneEvent; the alert does.
  Tcl_ThreadAlert(state_->thread);
  return true;
}

}  // namespace zelvo::toolkit
