/*
 * Implements the recording test backend. Each request appends a text entry to log_, and most
 * requests consult failing(), where one-shot failures are used up before permanent ones are
 * checked. Windows, check states, tooltips and tray icons are mirrored in members, so window_info
 * and tests can read back what was asked for. post runs work at once on the caller's thread unless
 * it is refused, and run returns immediately with the requested exit code. Events reach the
 * framework only through the fire_ methods, which call the sink without holding the lock. The
 * mutex is recursive because record and failing lock it again while some methods already hold it.
 */
#include "fake_backend.hpp"

#include <algorithm>
#include <cstdio>

namespace fw::fake {

namespace {
// Puts the separator only between parts: {"a","b"} with "," gives "a,b", and an empty vector gives
// "".
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}
const char* kind_name(DialogKind k) {
  switch (k) {
    case DialogKind::Info: return "info";
    case DialogKind::Warning: return "warning";
    case DialogKind::Error: return "error";
  }
  // Reached only for a value outside the three listed kinds.
  return "?";
}
}  // namespace

FakeBackend::FakeBackend(std::vector<std::string> args) : args_(std::move(args)) {}

// The step keeps failing on every later call; nothing here removes it.
void FakeBackend::fail(const std::string& step) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  failures_.insert(step);
}

void FakeBackend::fail_once(const std::string& step) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  failures_once_.insert(step);
}

// Replaces any outcomes still queued from an earlier call.
void FakeBackend::refuse_posts(std::vector<bool> refused) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  post_outcomes_.assign(refused.begin(), refused.end());
}

std::vector<std::string> FakeBackend::log() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return log_;
}

void FakeBackend::clear_log() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  log_.clear();
}

// Matches whole entries only, not substrings.
bool FakeBackend::logged(const std::string& entry) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return std::find(log_.begin(), log_.end(), entry) != log_.end();
}

void FakeBackend::record(std::string entry) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  log_.push_back(std::move(entry));
}

// A pending one-shot failure is erased as it is reported. With both fail and fail_once set, the
// first call uses up the one-shot entry and later calls still fail through the permanent one.
bool FakeBackend::failing(const std::string& step) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (failures_once_.erase(step) != 0) return true;
  return failures_.count(step) != 0;
}

void FakeBackend::fire_menu(const std::string& id) {
  if (sink_.menu) sink_.menu(MenuEvent{id});
}
void FakeBackend::fire_tray(TrayIconEvent event) {
  if (sink_.tray) sink_.tray(event);
}
// With no window handler, prevented is false and every close goes through. Kinds other than
// CloseRequested are only forwarded.
bool FakeBackend::fire_window(const std::string& label, WindowEventKind kind) {
  bool prevented = sink_.window ? sink_.window(label, kind) : false;
  if (kind == WindowEventKind::CloseRequested && !prevented) {
    {
      // The lock covers only the erase. window_options_ keeps the entry, but window_info answers
      // "null" once the label leaves windows_.
      std::lock_guard<std::recursive_mutex> hold(mutex_);
      windows_.erase(label);
    }
    if (sink_.window) sink_.window(label, WindowEventKind::Destroyed);
  }
  return prevented;
}

std::vector<std::string> FakeBackend::args() const { return args_; }
void FakeBackend::set_sink(EventSink sink) { sink_ = std::move(sink); }
void FakeBackend::set_assets(AssetLookup assets) { assets_ = std::move(assets); }
// A 32x32 RGBA icon logs "default_icon 32x32 4096".
void FakeBackend::set_default_window_icon(const Image& icon) {
  record("default_icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " " +
         std::to_string(icon.rgba.size()));
}
void FakeBackend::set_identity(const AppIdentity& identity) {
  record("identity " + identity.product_name + " " + identity.identifier);
}
// Every caller counts as being on the main thread.
bool FakeBackend::on_main_thread() const { return true; }

bool FakeBackend::post(std::function<void()> fn) {
  std::optional<bool> refused;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // A queued outcome from refuse_posts takes precedence, and failing("post") is then not
    // consulted. Example: after refuse_posts({false, true}), the first post runs, the second is
    // refused, and the third falls back to the rule below.
    if (!post_outcomes_.empty()) {
      refused = post_outcomes_.front();
      post_outcomes_.pop_front();
    }
  }
  // failing runs first, so a one-shot "post" failure is used up even after the loop has ended.
  if (!refused) refused = failing("post") || loop_ended_;
  if (*refused) return false;
  // The work runs synchronously, after the lock is released.
  fn();
  return true;
}

// Does not block: it only marks the loop ended, so later posts are refused, and returns the
// requested code, or 0 when none was requested.
int FakeBackend::run() {
  record("run");
  loop_ended_ = true;
  return requested_exit.value_or(0);
}

// The request is logged even when it fails. Only a successful request stores the code, and a later
// one overwrites it.
bool FakeBackend::request_exit(int code) {
  record("exit " + std::to_string(code));
  if (failing("request_exit")) return false;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  requested_exit = code;
  return true;
}

void FakeBackend::shutdown() {
  record("shutdown");
  std::set<std::string> windows;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Swapping leaves windows_ empty, so a second shutdown reports nothing. Destroyed events
    // follow in sorted label order.
    windows.swap(windows_);
  }
  for (const auto& label : windows)
    if (sink_.window) sink_.window(label, WindowEventKind::Destroyed);
}

Status FakeBackend::create_window(const WindowOptions& options) {
  // The failure check comes before the log entry, so a failed creation leaves no log line.
  if (failing("create_window")) return err("window creation failed");
  std::string min = options.min_size ? std::to_string(int(options.min_size->first)) + "x" +
                                        std::to_string(int(options.min_size->second))
                                  : "none";
  record("create_window " + options.label + " url=" + options.url + " title=" + options.title +
         " size=" + std::to_string(int(options.width)) + "x" + std::to_string(int(options.height)) + " min=" + min +
         " visible=" + (options.visible ? "1" : "0"));
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // A duplicate label leaves the set unchanged but replaces the stored options.
  windows_.insert(options.label);
  window_options_[options.label] = options;
  return ok();
}

// Logs before checking for failure, so a failed request still shows in the log. The same name
// serves as both the log prefix and the failure key.
#define FAKE_WINDOW_OP(method, name)                                     \
  Status FakeBackend::method(const std::string& label) {                 \
    record(std::string(name) + " " + label);                             \
    if (failing(name)) return err(std::string(name) + " failed");        \
    return ok();                                                         \
  }
// On success, updates the stored visible flag that window_info reports. An unknown label is
// ignored, and the request still succeeds.
#define FAKE_VISIBILITY_OP(method, name, value)                              \
  Status FakeBackend::method(const std::string& label) {                    \
    record(std::string(name) + " " + label);                                \
    if (failing(name)) return err(std::string(name) + " failed");           \
    std::lock_guard<std::recursive_mutex> hold(mutex_);                     \
    if (auto it = window_options_.find(label); it != window_options_.end()) it->second.visible = value; \
    return ok();                                                            \
  }
FAKE_VISIBILITY_OP(window_show, "show", true)
FAKE_VISIBILITY_OP(window_hide, "hide", false)
#undef FAKE_VISIBILITY_OP
FAKE_WINDOW_OP(window_unminimize, "unminimize")
FAKE_WINDOW_OP(window_focus, "focus")
#undef FAKE_WINDOW_OP

Status FakeBackend::webview_navigate(const std::string& label, const std::string& url) {
  record("navigate " + label + " " + url);
  if (failing("navigate")) return err("navigation failed");
  return ok();
}

Status FakeBackend::webview_eval(const std::string& label, const std::string& script) {
  record("eval " + label + " " + script);
  return ok();
}

std::string FakeBackend::window_info(const std::string& label) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto it = window_options_.find(label);
  // A label counts only while it is both created and not yet destroyed.
  if (it == window_options_.end() || windows_.count(label) == 0) return "null";
  const WindowOptions& options = it->second;
  std::string title = "\"";
  for (unsigned char ch : options.title) {
    if (ch == '"' || ch == '\\') {
      title += '\\';
      title += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      title += buf;
    } else {
      title += static_cast<char>(ch);
    }
  }
  title += '"';
  std::string size = R"({"width":)" + std::to_string(int(options.width)) + R"(,"height":)" +
                     std::to_string(int(options.height)) + "}";
  // Positions are fixed, and the inner and outer sizes are both the created size truncated to int.
  // A comma comes before window_info_extra, so that string must hold at least one bare member,
  // with no braces.
  return "{\"title\":" + title + R"(,"inner_position":{"x":100,"y":130},"outer_position":{"x":100,"y":100},)" +
         R"("inner_size":)" + size + R"(,"outer_size":)" + size + R"(,"visible":)" +
         (options.visible ? "true" : "false") + "," + window_info_extra + "}";
}

Result<NativeId> FakeBackend::create_menu_item(const MenuItemOptions& options) {
  const char* kind = options.kind == MenuItemKind::Check ? "check" : options.kind == MenuItemKind::Separator ? "separator"
                                                                                                        : "item";
  // Separators share one failure key. Other items fail by their own id, e.g.
  // "create_menu_item:about".
  std::string step = options.kind == MenuItemKind::Separator ? "create_menu_item:separator" : "create_menu_item:" + options.id;
  if (failing(step)) return err("menu item " + options.id + " failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Items and menus draw from one counter starting at 1, so no two objects share an id. A failed
  // creation returns before this line and uses no id.
  NativeId id = next_id_++;
  record(std::string(kind) + " #" + std::to_string(id) + " id=" + options.id + " text=" + options.text +
         " enabled=" + (options.enabled ? "1" : "0") + " checked=" + (options.checked ? "1" : "0"));
  // Only check items get an entry, seeded with their initial state.
  if (options.kind == MenuItemKind::Check) checked[id] = options.checked;
  return id;
}

Result<NativeId> FakeBackend::create_menu(const std::vector<NativeId>& items) {
  if (failing("create_menu")) return err("menu failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::vector<std::string> ids;
  for (auto i : items) ids.push_back("#" + std::to_string(i));
  NativeId id = next_id_++;
  // Logs e.g. "menu #4 #1,#2,#3". The item ids are not checked against created items.
  record("menu #" + std::to_string(id) + " " + join(ids, ","));
  return id;
}

Status FakeBackend::menu_item_set_checked(NativeId item, bool value) {
  record("set_checked #" + std::to_string(item) + " " + (value ? "1" : "0"));
  if (failing("set_checked")) return err("set_checked failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Stored even for an id that was never created as a check item.
  checked[item] = value;
  return ok();
}

// Only logged; any entry in checked is kept.
void FakeBackend::release_menu_object(NativeId id) { record("release #" + std::to_string(id)); }

Status FakeBackend::create_tray(const TrayOptions& options) {
  // Fails before logging. On success, the tooltip and icon are stored under the tray id and
  // replace earlier ones.
  if (failing("create_tray")) return err("tray icon failed");
  record("tray " + options.id + " icon=" + std::to_string(options.icon.width) + "x" + std::to_string(options.icon.height) +
         " template=" + (options.icon_is_template ? "1" : "0") + " leftmenu=" + (options.menu_on_left_click ? "1" : "0") +
         " menu=" + (options.menu ? "#" + std::to_string(*options.menu) : "none") + " tooltip=" + options.tooltip);
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  tooltips[options.id] = options.tooltip;
  tray_icons[options.id] = options.icon;
  return ok();
}

Status FakeBackend::tray_set_tooltip(const std::string& id, const std::string& text) {
  record("tooltip " + id + " " + text);
  // Logged before the failure check; the stored tooltip changes only on success.
  if (failing("tray_set_tooltip")) return err("tooltip failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  tooltips[id] = text;
  return ok();
}

Status FakeBackend::tray_set_icon(const std::string& id, const Image& icon) {
  record("tray_icon " + id + " " + std::to_string(icon.width) + "x" + std::to_string(icon.height));
  if (failing("tray_set_icon")) return err("icon failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  tray_icons[id] = icon;
  return ok();
}

Status FakeBackend::show_message(const MessageDialog& dialog) {
  // The title and the text are split by a newline within one log entry.
  record(std::string("dialog ") + kind_name(dialog.kind) + " " + dialog.title + "\n" + dialog.text);
  if (failing("show_message")) return err("dialog failed");
  return ok();
}

Result<std::filesystem::path> FakeBackend::data_home() const {
  // Not logged; on success returns the public data_home_path.
  if (failing("data_home")) return err("no data folder");
  return data_home_path;
}

Result<std::filesystem::path> FakeBackend::executable_path() const {
  if (failing("executable_path")) return err("no executable path");
  return exe_path;
}

Result<bool> FakeBackend::autostart_is_enabled(const std::string& name) {
  record("autostart_query " + name);
  if (failing("autostart_is_enabled")) return err("query failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Reports the public autostart_enabled flag, which enable and disable below set.
  return autostart_enabled;
}

Status FakeBackend::autostart_enable(const std::string& name, const std::vector<std::string>& args) {
  // The arguments appear in the log joined by spaces and are not stored.
  record("autostart_enable " + name + " " + join(args, " "));
  if (failing("autostart_enable")) return err("enable failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  autostart_enabled = true;
  return ok();
}

Status FakeBackend::autostart_disable(const std::string& name) {
  record("autostart_disable " + name);
  if (failing("autostart_disable")) return err("disable failed");
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  autostart_enabled = false;
  return ok();
}

Result<std::shared_ptr<void>> FakeBackend::single_instance(
    const std::string& identifier, std::function<void(std::vector<std::string>, std::string)> on_second) {
  record("single_instance " + identifier);
  // Fails before storing the callback, so second_launch keeps any earlier value.
  if (failing("single_instance")) return err("single instance failed");
  // Stored even when handing over, so a test can still call second_launch.
  second_launch = std::move(on_second);
  // An empty pointer means the launch was handed over to another instance.
  if (handed_over) return std::shared_ptr<void>();
  // The guard points at this backend, and its deleter only logs without deleting anything, so the
  // backend must outlive the guard.
  return std::shared_ptr<void>(this, [](FakeBackend* backend) { backend->record("single_instance released"); });
}

}  // namespace fw::fake
