#pragma once
// The desktop application framework the shell is written against: an application builder with facilities, managed
// state by type, a setup hook, event handlers, a run loop that ends the process, windows with webviews, tray icons,
// menus, message dialogs and the path facility. Nothing here names a platform type.
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "backend.hpp"
#include "result.hpp"
#include "types.hpp"

namespace fw {

struct Context;
class AppHandle;

// An unrecoverable internal error (missing managed state, poisoned lock where none is tolerated).
struct InternalError : std::logic_error {
  using std::logic_error::logic_error;
};

namespace detail {
struct AppCore;
}

// ---- facilities, registered on the builder in order
struct SingleInstanceFacility {
  std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)> callback;
};
struct AutostartFacility {
  std::vector<std::string> args;  // launch arguments of the entry; the entry is named after the product name
};
struct UpdaterFacility {};
struct ProcessFacility {};
struct DialogFacility {};
using Facility = std::variant<SingleInstanceFacility, AutostartFacility, UpdaterFacility, ProcessFacility, DialogFacility>;
std::string facility_name(const Facility& f);

// ---- handles; all are cheap to copy and usable from any thread unless noted
class Window {
 public:
  const std::string& label() const { return label_; }
  AppHandle app() const;
  std::vector<std::string> webview_labels() const;
  // Posted to the main thread; the result only says whether the request could be handed over.
  Status show() const;
  Status hide() const;
  Status unminimize() const;
  Status set_focus() const;

 private:
  friend struct detail::AppCore;
  friend class AppHandle;
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

class Webview {
 public:
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }
  Status navigate(const std::string& url) const;  // posted; fails only when it cannot be delivered
  Status eval(const std::string& script) const;   // posted; outcome not reported

 private:
  friend struct detail::AppCore;
  friend class AppHandle;
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
  std::string window_label_;
};

class MenuItem {
 public:
  const std::string& id() const { return id_; }
  NativeId native() const { return native_; }

 private:
  friend class AppHandle;
  std::weak_ptr<detail::AppCore> core_;  // menu objects live in states; they must not keep the app alive
  std::string id_;
  NativeId native_ = 0;
};

class CheckMenuItem {
 public:
  const std::string& id() const { return id_; }
  NativeId native() const { return native_; }
  // Carried out on the main thread; the caller waits for it.
  Status set_checked(bool checked) const;

 private:
  friend class AppHandle;
  std::weak_ptr<detail::AppCore> core_;  // menu objects live in states; they must not keep the app alive
  std::string id_;
  NativeId native_ = 0;
};

class Menu {
 public:
  NativeId native() const { return native_; }

 private:
  friend class AppHandle;
  std::weak_ptr<detail::AppCore> core_;  // menu objects live in states; they must not keep the app alive
  NativeId native_ = 0;
};

class TrayIcon {
 public:
  const std::string& id() const { return id_; }
  AppHandle app() const;
  // Carried out on the main thread; the caller waits for each.
  Status set_tooltip(const std::string& text) const;
  Status set_icon(const Image& icon) const;

 private:
  friend class AppHandle;
  std::shared_ptr<detail::AppCore> core_;
  std::string id_;
};

struct TrayIconBuilder {
  std::string id;
  Image icon;
  bool icon_as_template = false;
  bool show_menu_on_left_click = true;
  std::string tooltip;
  std::optional<Menu> menu;
  std::function<void(const TrayIcon&, const TrayIconEvent&)> on_event;
};

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: keeps the window open.
  std::function<void()> prevent_close;
};

struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;
};

using SetupHook = std::function<Status(AppHandle&)>;
using MenuHandler = std::function<void(const AppHandle&, const MenuEvent&)>;
using WindowHandler = std::function<void(const Window&, const WindowEvent&)>;
using RunHandler = std::function<void(const AppHandle&, const RunEvent&)>;

class AppHandle {
 public:
  // ---- managed state: one instance per type
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  template <class T>
  T& state() const {
    T* p = try_state<T>();
    if (p == nullptr) throw InternalError(std::string("state not managed: ") + typeid(T).name());
    return *p;
  }

  std::vector<std::string> args() const;

  // ---- windows (creation on the main thread only)
  Result<Window> create_window(const WindowOptions& options) const;
  std::optional<Window> get_window(const std::string& label) const;
  std::optional<Webview> get_webview(const std::string& label) const;
  std::vector<Webview> webviews() const;

  // ---- menus and tray (main thread only, except where the handle says otherwise)
  Result<MenuItem> menu_item(const std::string& id, const std::string& text, bool enabled) const;
  Result<CheckMenuItem> check_menu_item(const std::string& id, const std::string& text, bool enabled,
                                        bool checked) const;
  Result<MenuItem> separator() const;
  // Items are MenuItem or CheckMenuItem natives, in display order.
  Result<Menu> menu(const std::vector<NativeId>& items) const;
  // Registers the icon under its id; the returned handle may be dropped.
  Result<TrayIcon> build_tray(TrayIconBuilder builder) const;
  std::optional<TrayIcon> tray_by_id(const std::string& id) const;

  // ---- facilities
  Status message_dialog(const MessageDialog& dialog) const;  // handed over without waiting
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> resource_dir() const;
  Result<bool> autostart_is_enabled() const;
  Status autostart_enable() const;
  Status autostart_disable() const;
  // Asks the loop to end with this code; when the request cannot be posted, cleans up and ends the process at once.
  void exit(int code) const;
  // Runs step once on the way out, after the windows have closed and the single-instance guard is dropped (also
  // when the loop's end is returned to a test).
  void at_last_step(std::function<void()> step) const;

  const Context& context() const;
  Backend& backend() const;
  // Runs fn on the main thread and waits for it (directly when already there).
  Status run_on_main(const std::function<Status()>& fn) const;

 private:
  friend struct detail::AppCore;
  friend class Builder;
  friend class App;
  void* find_state(std::type_index type) const;
  template <class Item>
  Result<Item> make_menu_item(const MenuItemOptions& options) const;
  std::shared_ptr<detail::AppCore> core_;
};

class App {
 public:
  AppHandle handle() const { return handle_; }
  // Runs the event loop and ends the process with the requested code.
  [[noreturn]] void run(RunHandler on_run);
  // For tests: the same, but returns the exit code instead of ending the process.
  int run_returning(RunHandler on_run);

 private:
  friend class Builder;
  AppHandle handle_;
};

class Builder {
 public:
  explicit Builder(std::shared_ptr<Backend> backend);

  Builder& plugin(Facility facility);
  // States hold locks, so they are made in place.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    add_state(std::type_index(typeid(T)), typeid(T).name(), std::make_shared<T>(std::forward<Args>(args)...));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_menu_event(MenuHandler handler);
  Builder& on_window_event(WindowHandler handler);

  // Registration record, in order (for inspection).
  const std::vector<std::string>& registrations() const { return registrations_; }

  // Starts the facilities, builds the application and runs the setup hook. A second launch that was handed to the
  // running instance is reported as HandedOver.
  struct HandedOver {};
  std::variant<App, HandedOver, Error> build(Context context);

 private:
  void add_state(std::type_index type, const char* name, std::shared_ptr<void> value);
  std::shared_ptr<detail::AppCore> core_;
  std::vector<std::string> registrations_;
};

}  // namespace fw
