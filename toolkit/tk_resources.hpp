// Handles to Tk resources that the model refers to by value: photo images, named fonts and the
// C++ callbacks that Tk invokes for bindings and entry validation.
//
// All handles are cheap to copy (shared ownership). A photo image or font is deleted from Tk
// when its last handle goes away, provided the interpreter that created it still exists.
//
// Thread safety: handles may be copied and destroyed on any thread only while no Tk call can
// happen; in practice they live in the model and die on the event-loop thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::toolkit {

/// A Tk photo image. An empty handle (default-constructed) names no image.
class Image {
 public:
  struct State;
  Image() = default;
  explicit Image(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  /// The Tk name of the image; empty for an empty handle.
  const std::string& name() const;
  /// Size in pixels; 0 for an empty handle.
  int width() const;
  int height() const;
  explicit operator bool() const { return state_ != nullptr; }
  bool operator==(const Image& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<const State> state_;
};

/// A named Tk font. An empty handle names no font.
class Font {
 public:
  struct State;
  Font() = default;
  explicit Font(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  /// The Tk name of the font; empty for an empty handle.
  const std::string& name() const;
  explicit operator bool() const { return state_ != nullptr; }
  bool operator==(const Font& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<const State> state_;
};

/// What Tk reports about an event that reached a binding.
struct TkEvent {
  int type = 0;        ///< X event type code: 2 key press, 4 button press, 5 release, 7 enter...
  std::string widget;  ///< last component of the window's path ("" for the root window)
  std::string keysym;  ///< key symbol for key events ("Up", "minus", "5"); "??" otherwise
  unsigned long state = 0;  ///< modifier state bits as Tk reports them
  int x = 0;                ///< pointer position relative to the window, in pixels
  int y = 0;
};

/// A C++ event handler with an identity: Tk gets one command per distinct Callback, however
/// often it is bound. Copies share the identity.
class Callback {
 public:
  using Handler = std::function<void(const TkEvent&)>;
  explicit Callback(Handler handler)
      : handler_(std::make_shared<const Handler>(std::move(handler))) {}

  void operator()(const TkEvent& event) const { (*handler_)(event); }
  const void* identity() const { return handler_.get(); }

 private:
  std::shared_ptr<const Handler> handler_;
};

/// An entry validation callback: gets the values of the four substitutions, returns whether the
/// edit is accepted. Copies share the identity, as for Callback.
class ValidateCallback {
 public:
  using Handler = std::function<bool(const std::vector<std::string>&)>;
  explicit ValidateCallback(Handler handler)
      : handler_(std::make_shared<const Handler>(std::move(handler))) {}

  bool operator()(const std::vector<std::string>& values) const { return (*handler_)(values); }
  const void* identity() const { return handler_.get(); }

 private:
  std::shared_ptr<const Handler> handler_;
};

}  // namespace zelvo::toolkit
