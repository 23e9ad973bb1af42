#pragma once
// A backend for unit tests: records every request, lets a test fire events and fail chosen steps. Work posted to
// the "main thread" runs at once on the caller's thread, under one lock, so tests stay deterministic.
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "../backend.hpp"

namespace fw::fake {

class FakeBackend : public Backend {
 public:
  explicit FakeBackend(std::vector<std::string> args = {"zelbarion-agent-desktop"});

  // ---- test controls
  // Makes the named step fail, e.g. "create_menu_item:about", "create_menu", "create_tray", "create_window",
  // "tray_set_tooltip", "post", "request_exit", "autostart_is_enabled", "autostart_enable", "data_home". Window
  // requests ("show", "hide", ...) fail inside the posted work, where the caller never sees it; refuse_posts makes
  // a request fail for the caller.
  void fail(const std::string& step);
  // The same for the next call of that step only.
  void fail_once(const std::string& step);
  // The outcomes of the next posts, in order (true: refused, as when the loop is not running); later posts
  // follow the "post" failure as before. Lets a test refuse one request of several.
  void refuse_posts(std::vector<bool> refused);
  std::vector<std::string> log() const;
  void clear_log();
  bool logged(const std::string& entry) const;
  std::filesystem::path data_home_path = "/nonexistent-data-home";
  std::filesystem::path exe_path = "/nonexistent-bin/zelbarion-agent-desktop";
  bool autostart_enabled = false;
  bool handed_over = false;  // single_instance answers "handed over"
  std::optional<int> requested_exit;
  EventSink& sink() { return sink_; }
  AssetLookup& assets() { return assets_; }
  void fire_menu(const std::string& id);
  void fire_tray(TrayIconEvent event);
  bool fire_window(const std::string& label, WindowEventKind kind);
  std::function<void(std::vector<std::string>, std::string)> second_launch;
  std::map<NativeId, bool> checked;  // check item states
  std::map<std::string, std::string> tooltips;
  std::map<std::string, Image> tray_icons;
  // What window_info reports besides the window's own title, size and visibility; a JSON object's members.
  std::string window_info_extra =
      R"("scale_factor":1,"focused":false,"minimized":false,"maximized":false,"fullscreen":false,)"
      R"("decorated":true,"resizable":true,"maximizable":true,"minimizable":true,"closable":true,"enabled":true,)"
      R"("always_on_top":false,"theme":null,"cursor":{"x":0,"y":0},"current_monitor":0,"primary_monitor":0,)"
      R"("monitors":[{"name":"fake-0","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},)"
      R"("work_area":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},"scale_factor":1}])";

  // ---- Backend
  std::vector<std::string> args() const override;
  void set_sink(EventSink sink) override;
  void set_assets(AssetLookup assets) override;
  void set_default_window_icon(const Image& icon) override;
  void set_identity(const AppIdentity& identity) override;
  bool on_main_thread() const override;
  bool post(std::function<void()> fn) override;
  int run() override;
  bool request_exit(int code) override;
  void shutdown() override;
  Status create_window(const WindowOptions& options) override;
  Status window_show(const std::string& label) override;
  Status window_hide(const std::string& label) override;
  Status window_unminimize(const std::string& label) override;
  Status window_focus(const std::string& label) override;
  Status webview_navigate(const std::string& label, const std::string& url) override;
  Status webview_eval(const std::string& label, const std::string& script) override;
  std::string window_info(const std::string& label) override;
  Result<NativeId> create_menu_item(const MenuItemOptions& options) override;
  Result<NativeId> create_menu(const std::vector<NativeId>& items) override;
  Status menu_item_set_checked(NativeId item, bool checked) override;
  void release_menu_object(NativeId id) override;
  Status create_tray(const TrayOptions& options) override;
  Status tray_set_tooltip(const std::string& id, const std::string& text) override;
  Status tray_set_icon(const std::string& id, const Image& icon) override;
  Status show_message(const MessageDialog& dialog) override;
  Result<std::filesystem::path> data_home() const override;
  Result<std::filesystem::path> executable_path() const override;
  Result<bool> autostart_is_enabled(const std::string& name) override;
  Status autostart_enable(const std::string& name, const std::vector<std::string>& args) override;
  Status autostart_disable(const std::string& name) override;
  // The guard logs "single_instance released" when it is dropped.
  Result<std::shared_ptr<void>> single_instance(
      const std::string& identifier, std::function<void(std::vector<std::string>, std::string)> on_second_launch) override;

 private:
  void record(std::string entry) const;
  bool failing(const std::string& step) const;
  mutable std::recursive_mutex mutex_;
  mutable std::vector<std::string> log_;
  std::set<std::string> failures_;
  mutable std::set<std::string> failures_once_;
  std::deque<bool> post_outcomes_;
  std::vector<std::string> args_;
  EventSink sink_;
  AssetLookup assets_;
  NativeId next_id_ = 1;
  std::set<std::string> windows_;
  std::map<std::string, WindowOptions> window_options_;  // as created; visible follows show and hide
  bool exit_requested_ = false;
  bool loop_ended_ = false;
};

}  // namespace fw::fake
