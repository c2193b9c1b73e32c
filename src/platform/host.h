// The web-view host: native windows addressed by label, each showing one page of the program's
// own scheme; the page-to-program command channel with JSON arguments and JSON, byte or sentence
// replies; program-to-page events; and the window operations the program needs. The Linux
// implementation is WebKitGTK (platform/linux/webkit_host.h); tests use FakeHost.
//
// Pages reach the host through window.__KIVO_HOST__ (invoke, listen, window.minimize/close/
// startDragging); platform/linux/webkit_bridge_script.h describes it.
//
// Threads: run() turns its calling thread into the UI thread. Hooks are called on the UI thread.
// App and Window operations may be called from any thread: they are carried out on the UI
// thread, and a call from another thread waits until it has been carried out there. Once the
// event loop has ended every operation fails with kHostStoppedSentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::platform {

// Fixed sentences of the host. Callers that have their own sentence for a failed window
// operation use theirs; these are for the cases where nobody else speaks.
inline constexpr std::string_view kReplyInterruptedSentence = "A operação foi interrompida.";
inline constexpr std::string_view kHostStoppedSentence = "A interface do Kivo já foi encerrada.";
inline constexpr std::string_view kWindowGoneSentence = "A janela não está mais aberta.";
inline constexpr std::string_view kWindowOperationFailedSentence =
    "Não foi possível concluir a operação na janela.";
inline constexpr std::string_view kWindowExistsSentence = "Já existe uma janela com este nome.";
inline constexpr std::string_view kOperationRefusedSentence =
    "Esta operação não é permitida nesta janela.";
inline constexpr std::string_view kForeignPageSentence = "Esta página não pode chamar o Kivo.";
inline constexpr std::string_view kMalformedCallSentence = "A chamada da página é inválida.";
inline constexpr std::string_view kHostStartFailedSentence =
    "Não foi possível abrir a interface gráfica.";

// The sentence a page receives for a command nobody handled: "Comando desconhecido: <name>."
// (the name is left out when it is not a plain command name).
std::string unknown_command_sentence(std::string_view command);

// The host operations a page can ask for through the bridge. A window may use one only when a
// permission set grants it for that window's label; any other name is refused.
namespace host_op {
inline constexpr std::string_view kEventListen = "event.listen";
inline constexpr std::string_view kEventUnlisten = "event.unlisten";
inline constexpr std::string_view kWindowMinimize = "window.minimize";
inline constexpr std::string_view kWindowClose = "window.close";
inline constexpr std::string_view kWindowStartDragging = "window.start_dragging";
}  // namespace host_op

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A monitor in physical pixels with its scale factor (logical = physical / scale_factor).
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The X11 window id on Linux.
using NativeHandle = std::uintptr_t;

// What a reply carries: a JSON value, bytes (an ArrayBuffer in the page) or the user's sentence
// (the page's promise rejects with the sentence as a plain string).
using ReplyBody = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>, Error>;

// The answer channel of one page call. It is answered exactly once: answering twice, or
// answering a moved-from or empty Reply, is a programming error (std::logic_error). A Reply
// destroyed unanswered answers with kReplyInterruptedSentence. It may be moved to and answered
// from any thread.
class Reply {
 public:
  using Sink = std::function<void(ReplyBody)>;

  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void json(nlohmann::ordered_json value);
  void bytes(std::vector<std::uint8_t> data);
  void error(Error sentence);
  // A command's result: the value as JSON or the error as a rejection.
  void result(Result<nlohmann::ordered_json> value);

  // True while the reply holds a channel that has not been answered.
  bool pending() const noexcept { return static_cast<bool>(sink_); }

 private:
  void answer(ReplyBody body);
  void abandon() noexcept;

  Sink sink_;
};

class Window;
using WindowPtr = std::shared_ptr<Window>;

// One page call of a program command.
struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  WindowPtr window;     // the calling window
  Reply reply;
};

struct WindowSpec {
  std::string label;
  // A path of the program's scheme ("index.html", "/remote.html?x=1") or "about:blank".
  std::string page = "index.html";
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;  // as Window::set_min_size
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool transparent = false;
  bool center = false;
  bool focus = true;
};

enum class PageLoadState { kStarted, kFinished };

struct PageLoad {
  PageLoadState state = PageLoadState::kStarted;
  // The address the window shows; when a page navigates itself, a started load may still carry
  // the previous page's address.
  std::string url;
};

enum class DragEventKind { kEnter, kOver, kDrop, kLeave };

// Files dragged over a window's web view. The position is in physical pixels of the web view
// (origin top left); paths are given for enter and drop.
struct DragEvent {
  DragEventKind kind = DragEventKind::kEnter;
  PhysicalPosition position;
  std::vector<std::filesystem::path> paths;
};

// Files dropped on a window whose drops go to a native handler (Window::set_native_drop_handler):
// the DROPFILES block of the dropped local files (platform/drop_files.h), the drop point and the
// web view's size, both in physical pixels of the view (origin top left). Called on the UI thread.
struct NativeDrop {
  std::vector<std::uint8_t> files;
  PhysicalPosition point;
  PhysicalSize view;
};
using NativeDropHandler = std::function<void(const NativeDrop&)>;

enum class WindowEventKind { kCloseRequested, kDestroyed, kFocused, kUnfocused };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const noexcept { return kind_; }
  // For kCloseRequested: keep the window. An unprevented close request destroys the window.
  void prevent_close() noexcept { close_prevented_ = true; }
  bool close_prevented() const noexcept { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> set_title(std::string title) = 0;
  virtual Result<void> set_size(LogicalSize size) = 0;
  // A dimension of 0 sets no minimum of the program's own there: the window may then be as small
  // as its content allows ({0, 0} lifts the minimum altogether). Other sizes are at least 1.
  virtual Result<void> set_min_size(LogicalSize size) = 0;
  // Centres the window on its monitor.
  virtual Result<void> center() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_decorations(bool decorations) = 0;
  // Hands a script to the page; success means the page accepted it for running, not that it ran
  // without an exception.
  virtual Result<void> eval(std::string script) = 0;
  virtual Result<void> reload() = 0;
  // The same path as the user's close button: the window-event hook decides.
  virtual Result<void> request_close() = 0;
  virtual Result<void> destroy() = 0;
  // Delivers the event to the listeners of this window's page.
  virtual Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // The monitor the window is on; nullopt when the host knows none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<NativeHandle> native_handle() = 0;
  // Hands the window's file drops to the handler instead of the web-view hook and the page (they
  // still hear enter, over and leave); an empty handler gives the drops back. Setting a handler
  // replaces the one before.
  virtual Result<void> set_native_drop_handler(NativeDropHandler handler) = 0;
};

class App {
 public:
  virtual ~App() = default;

  // The open window with this label, or nullptr.
  virtual WindowPtr window(std::string_view label) = 0;
  virtual Result<WindowPtr> create_window(WindowSpec spec) = 0;
  // Delivers the event to the listeners of every open window.
  virtual Result<void> emit_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Queues the task for the UI thread and returns without waiting; fails when the event loop is
  // gone (the task is then dropped without running).
  virtual Result<void> run_on_ui(std::function<void()> task) = 0;
  // Ends the event loop; run() returns the code. Open windows are destroyed.
  virtual void exit(int code) = 0;
  virtual bool is_ui_thread() const = 0;
};

// Called on the UI thread. on_setup runs once, after the initial windows exist and before the
// event loop; its error ends run() with that error. on_command returns whether it handled the
// call; a call not handled whose reply is still pending is rejected with
// unknown_command_sentence.
struct Hooks {
  std::function<Result<void>(App&)> on_setup;
  std::function<void(const WindowPtr&, const PageLoad&)> on_page_load;
  // Every file-drag event of a window, which then reaches the window's page as kFileDragEvent
  // (platform/file_drag.h); a drop that goes to the window's native drop handler reaches neither.
  std::function<void(const WindowPtr&, const DragEvent&)> on_webview_event;
  std::function<void(const WindowPtr&, WindowEvent&)> on_window_event;
  std::function<bool(Invocation&)> on_command;
};

// The answer to a request for a path of the program's scheme.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Given the request's path as it appears in the address (leading "/", percent-escapes kept,
// without query or fragment). Called on the UI thread.
using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

// Host operations granted to the pages of the named windows.
struct PermissionSet {
  std::string name;
  std::vector<std::string> windows;
  std::vector<std::string> operations;
};

struct HostConfig {
  std::string identifier;  // "com.kivousb.desktop"
  SchemeHandler scheme_handler;
  std::vector<PermissionSet> permissions;
  std::vector<WindowSpec> windows;  // created before on_setup
  // Where the pages' persistent storage lives; empty means a folder named by the identifier
  // under the user's data folder.
  std::filesystem::path data_directory;
};

// Whether a page of the window `label` may use the host operation `operation`.
bool operation_allowed(const HostConfig& config, std::string_view label,
                       std::string_view operation);

class Host {
 public:
  virtual ~Host() = default;
  // Opens the initial windows, runs on_setup and the event loop until App::exit or until the
  // last window is gone. Returns the exit code (0 when the last window went), or the error of a
  // host that could not start or of on_setup. The App handed to the hooks stays valid for the
  // life of the Host; after run() returns its operations fail with kHostStoppedSentence.
  virtual Result<int> run(HostConfig config, Hooks hooks) = 0;
};

}  // namespace kivo::platform
