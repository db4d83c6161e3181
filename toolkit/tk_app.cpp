// TkApp and the resource handles: thin forwarding to the interpreter of the Tk layer.
#include "toolkit/tk_app.hpp"

#include <optional>

#include "toolkit/tcl_interp.hpp"

namespace zelvo::toolkit {

namespace detail {

// Deletes a Tk resource ("image delete name", "font delete name") when the last handle goes,
// if the interpreter is still there.
struct TkResource {
  TkResource(std::weak_ptr<Interp> owner, const char* resource_kind, std::string resource_name)
      : interp(std::move(owner)), kind(resource_kind), name(std::move(resource_name)) {}
  TkResource(const TkResource&) = delete;
  TkResource& operator=(const TkResource&) = delete;

  std::weak_ptr<Interp> interp;
  const char* kind;
  std::string name;

  ~TkResource() {
    auto owner = interp.lock();
    if (!owner) return;
    try {
      owner->eval({detail::make_obj(kind), detail::make_obj("delete"), detail::make_obj(name)});
    } catch (...) {
      // Already gone, or called at a time Tk refuses: nothing left to release.
    }
  }
};

extern "C" {
// Tk tells the users of an image when its pixels change; the display copy needs no telling.
static void ignore_image_change(ClientData, int, int, int, int, int, int) {}
// Ends the wait of TkApp::handle_next_event: its firing is itself the event handled.
static void end_wait(ClientData) {}
}

// The X server's copy of a photo, held through a user of the image of our own on the main
// window (which shares display and colormap with the widgets), so that Tk makes the copy now
// and the widgets that show the photo later share it. Released before the photo is deleted.
struct DisplayCopy {
  DisplayCopy(const std::shared_ptr<Interp>& owner, const std::string& name)
      : interp(owner),
        image(Tk_GetImage(owner->raw(), Tk_MainWindow(owner->raw()), name.c_str(),
                          ignore_image_change, nullptr)) {
    if (image == nullptr) throw TkError(Tcl_GetStringResult(owner->raw()));
  }
  DisplayCopy(const DisplayCopy&) = delete;
  DisplayCopy& operator=(const DisplayCopy&) = delete;
  ~DisplayCopy() {
    if (!interp.expired()) Tk_FreeImage(image);
  }

  std::weak_ptr<Interp> interp;
  Tk_Image image;
};

}  // namespace detail

namespace {
const std::string kNoName;
}  // namespace

struct Image::State {
  State(std::weak_ptr<detail::Interp> interp, std::string name, int image_width, int image_height)
      : resource(std::move(interp), "image", std::move(name)),
        width(image_width),
        height(image_height) {}
  detail::TkResource resource;
  int width;
  int height;
  std::optional<detail::DisplayCopy> display_copy{};  ///< released before `resource`
};

struct Font::State {
  State(std::weak_ptr<detail::Interp> interp, std::string name)
      : resource(std::move(interp), "font", std::move(name)) {}
  detail::TkResource resource;
};

const std::string& Image::name() const { return state_ ? state_->resource.name : kNoName; }
int Image::width() const { return state_ ? state_->width : 0; }
int Image::height() const { return state_ ? state_->height : 0; }
const std::string& Font::name() const { return state_ ? state_->resource.name : kNoName; }

TkApp::TkApp(TkAppOptions options)
    : options_(std::move(options)), interp_(std::make_shared<detail::Interp>(options_)) {}

TkApp::~TkApp() = default;

std::string TkApp::call(const std::vector<TclArg>& args) {
  std::vector<detail::ObjRef> objv;
  objv.reserve(args.size());
  for (const auto& arg : args) objv.push_back(detail::make_arg_obj(arg));
  return Tcl_GetString(interp_->eval(objv));
}

void TkApp::bind(const std::string& tag, const std::string& sequence, const Callback& handler) {
  interp_->eval({detail::make_obj("bind"), detail::make_obj(tag), detail::make_obj(sequence),
                 interp_->binding_script_for(handler)});
}

void TkApp::unbind(const std::string& tag, const std::string& sequence) {
  interp_->eval({detail::make_obj("bind"), detail::make_obj(tag), detail::make_obj(sequence),
                 detail::make_obj("")});
}

std::string TkApp::make_command(std::function<void()> action) {
  return interp_->make_command(std::move(action));
}

void TkApp::on_background_error(std::function<void(const std::string& message)> handler) {
  interp_->on_background_error(std::move(handler));
}

void TkApp::after(std::chrono::milliseconds delay, std::function<void()> action) {
  interp_->after(delay, std::move(action));
}

Font TkApp::create_font(const FontSpec& spec) {
  std::string name = interp_->unique_name("zelvo_font");
  interp_->eval({detail::make_obj("font"), detail::make_obj("create"), detail::make_obj(name),
                 detail::make_obj("-family"), detail::make_obj(spec.family),
                 detail::make_obj("-size"), detail::make_obj(static_cast<long long>(spec.size)),
                 detail::make_obj("-weight"), detail::make_obj(spec.weight)});
  return Font(std::make_shared<const Font::State>(interp_, name));
}

Image TkApp::create_photo(int width, int height, const unsigned char* rgba,
                          const PhotoOptions& options) {
  std::string name = interp_->unique_name("zelvo_image");
  interp_->eval({detail::make_obj("image"), detail::make_obj("create"), detail::make_obj("photo"),
                 detail::make_obj(name)});
  auto state = std::make_shared<Image::State>(interp_, name, width, height);
  Tk_PhotoHandle photo = Tk_FindPhoto(interp_->raw(), name.c_str());
  if (photo == nullptr) throw TkError("photo image vanished: " + name);
  if (Tk_PhotoSetSize(interp_->raw(), photo, width, height) != TCL_OK)
    throw TkError(Tcl_GetStringResult(interp_->raw()));
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(rgba);  // Tk only reads the block.
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (width > 0 && height > 0 &&
      Tk_PhotoPutBlock(interp_->raw(), photo, &block, 0, 0, width, height,
                       TK_PHOTO_COMPOSITE_SET) != TCL_OK)
    throw TkError(Tcl_GetStringResult(interp_->raw()));
  if (options.copy_to_display_now) state->display_copy.emplace(interp_, name);
  return Image(std::move(state));
}

bool TkApp::window_exists(const std::string& path) {
  return call({"winfo", "exists", path}) == "1";
}

void TkApp::update() { interp_->eval({detail::make_obj("update")}); }

void TkApp::handle_next_event(std::chrono::milliseconds limit) {
  interp_->check_thread();
  Tcl_TimerToken timer =
      Tcl_CreateTimerHandler(static_cast<int>(limit.count()), detail::end_wait, nullptr);
  Tcl_DoOneEvent(TCL_ALL_EVENTS);
  Tcl_DeleteTimerHandler(timer);
}

void TkApp::redraw() { interp_->eval({detail::make_obj("update"), detail::make_obj("idletasks")}); }

void TkApp::main_loop() {
  interp_->check_thread();
  quit_requested_ = false;
  while (!quit_requested_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void TkApp::quit() { quit_requested_ = true; }

VirtualEventPoster TkApp::make_poster(const std::string& path, const std::string& virtual_event) {
  return interp_->make_poster(path, virtual_event);
}

}  // namespace zelvo::toolkit
