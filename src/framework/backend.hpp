#pragma once
// The one seam between the framework's front (fw::App and friends) and a platform. The Qt backend and the fake backend
// of the unit tests implement it. Every window, menu and tray method is called on the main thread only; the front takes
// care of getting there.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.hpp"
#include "types.hpp"

namespace fw {

// What a backend reports back. Called on the main thread.
struct EventSink {
  std::function<void(const MenuEvent&)> menu;
  std::function<void(const TrayIconEvent&)> tray;
  // Returns true when a handler cancelled the close (only meaningful for CloseRequested).
  std::function<bool(const std::string& window_label, WindowEventKind)> window;
  std::function<void(PageCall, PageResponder)> page_call;
};

// Assets served on the local scheme: key ("/index.html") to bytes and MIME type.
struct AssetLookup {
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& key)> get;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // --- process and loop
  virtual std::vector<std::string> args() const = 0;  // the shell's own command line, program path first
  virtual void set_sink(EventSink sink) = 0;
  virtual void set_assets(AssetLookup assets) = 0;
  virtual void set_default_window_icon(const Image& icon) = 0;
  // Before the first window and tray icon.
  virtual void set_identity(const AppIdentity& identity) = 0;
  virtual bool on_main_thread() const = 0;
  // Queues fn for the main thread. False when the loop has ended and nothing will run it.
  virtual bool post(std::function<void()> fn) = 0;
  // Runs the loop until an exit is requested; returns the requested code.
  virtual int run() = 0;
  // False when the request cannot reach the loop.
  virtual bool request_exit(int code) = 0;
  // Releases windows and native objects after the loop; reports the windows it destroyed.
  virtual void shutdown() = 0;

  // --- windows (one webview per window, same label)
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual Status window_show(const std::string& label) = 0;
  virtual Status window_hide(const std::string& label) = 0;
  virtual Status window_unminimize(const std::string& label) = 0;
  virtual Status window_focus(const std::string& label) = 0;
  virtual Status webview_navigate(const std::string& label, const std::string& url) = 0;
  virtual Status webview_eval(const std::string& label, const std::string& script) = 0;
  // What pages may ask about a window, as a JSON object; "null" when the window is unknown. Physical pixels:
  // {"title","scale_factor","inner_position":{"x","y"},"outer_position","inner_size":{"width","height"},
  //  "outer_size","visible","focused","minimized","maximized","fullscreen","decorated","resizable","maximizable",
  //  "minimizable","closable","enabled","always_on_top","theme":"light"|"dark"|null,
  //  "monitors":[{"name","position","size","work_area":{"position","size"},"scale_factor"}],
  //  "current_monitor":index|null,"primary_monitor":index|null,"cursor":{"x","y"}}
  // Members may be missing where the platform cannot tell.
  virtual std::string window_info(const std::string& label) = 0;

  // --- menus and tray
  virtual Result<NativeId> create_menu_item(const MenuItemOptions& options) = 0;
  virtual Result<NativeId> create_menu(const std::vector<NativeId>& items) = 0;
  virtual Status menu_item_set_checked(NativeId item, bool checked) = 0;
  virtual void release_menu_object(NativeId id) = 0;
  virtual Status create_tray(const TrayOptions& options) = 0;
  virtual Status tray_set_tooltip(const std::string& id, const std::string& text) = 0;
  virtual Status tray_set_icon(const std::string& id, const Image& icon) = 0;

  // --- dialogs: shown without waiting for the answer; may be called from any thread
  virtual Status show_message(const MessageDialog& dialog) = 0;

  // --- platform facilities
  virtual Result<std::filesystem::path> data_home() const = 0;  // per-user application-data root
  virtual Result<std::filesystem::path> executable_path() const = 0;
  virtual Result<bool> autostart_is_enabled(const std::string& name) = 0;
  virtual Status autostart_enable(const std::string& name, const std::vector<std::string>& args) = 0;
  virtual Status autostart_disable(const std::string& name) = 0;
  // Becomes the one instance of this user, or hands args and working directory to the running one.
  // A guard: this process is the instance while the guard lives, and on_second_launch is called (on the main thread)
  // for later launches; dropping the guard gives the place up and removes what marks it. Null: handed over; the
  // caller ends with exit code 0.
  virtual Result<std::shared_ptr<void>> single_instance(
      const std::string& identifier, std::function<void(std::vector<std::string>, std::string)> on_second_launch) = 0;
};

}  // namespace fw
