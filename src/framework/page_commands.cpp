#include "page_commands.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "context.hpp"

namespace fw {

namespace {

using json = nlohmann::json;

std::string dump(const json& value) {
  // ASCII only, so the text is safe inside a script as well as in a reply.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// ---- what a command sees

struct Call {
  const AppHandle& app;
  const PageCall& page;
  const json& args;
  std::string window_label;    // the window of the calling webview
  std::function<void()> then;  // runs after the answer has gone out
};

using Handler = Result<json> (*)(Call&);

Result<std::string> string_arg(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_string()) return err(std::string("argument \"") + name + "\" must be a string");
  return it->get<std::string>();
}

std::optional<std::string> optional_string(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::vector<std::string>> strings_arg(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_array()) return err(std::string("argument \"") + name + "\" must be an array");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return err(std::string("argument \"") + name + "\" must hold strings only");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint64_t> id_arg(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_number_unsigned())
    return err(std::string("argument \"") + name + "\" must be a non-negative integer");
  return it->get<std::uint64_t>();
}

// ---- listener registries, one per application

struct Listener {
  std::uint64_t id;
  std::string event;
  std::string webview;
};

struct Registry {
  std::uint64_t next_id = 1;
  std::vector<Listener> listeners;      // "plugin:event|listen"
  std::vector<Listener> app_listeners;  // "plugin:app|register_listener"
};

// Keyed by the application's permission record: it lives exactly as long as the application's context, and an
// expired key never matches a later application.
struct Registries {
  std::mutex mutex;
  std::map<std::weak_ptr<const void>, Registry, std::owner_less<>> by_app;
};

Registries& registries() {
  static Registries r;
  return r;
}

template <class F>
auto with_registry(const AppHandle& app, F&& f) {
  // A context without a permission record (made by hand) falls back to its assets, then to one shared registry.
  static const auto shared_key = std::make_shared<int>(0);
  const Context& ctx = app.context();
  std::weak_ptr<const void> key = ctx.permissions ? std::shared_ptr<const void>(ctx.permissions)
                                  : ctx.assets    ? std::shared_ptr<const void>(ctx.assets)
                                                  : std::shared_ptr<const void>(shared_key);
  auto& all = registries();
  std::lock_guard<std::mutex> hold(all.mutex);
  std::erase_if(all.by_app, [](const auto& entry) { return entry.first.expired(); });
  return f(all.by_app[key]);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char ch : name)
    if (!(std::isalnum(ch) || ch == '-' || ch == '/' || ch == ':' || ch == '_')) return false;
  return true;
}

Result<std::string> event_arg(const Call& c) {
  auto name = string_arg(c, "event");
  if (!name) return name;
  if (!valid_event_name(name.value()))
    return err("invalid event name \"" + name.value() + "\": use letters, digits, '-', '/', ':' and '_'");
  return name;
}

Result<json> add_listener(Call& c, bool app_level) {
  auto event = event_arg(c);
  if (!event) return event.error();
  return with_registry(c.app, [&](Registry& r) -> Result<json> {
    std::uint64_t id = r.next_id++;
    (app_level ? r.app_listeners : r.listeners).push_back(Listener{id, event.value(), c.page.webview_label});
    return json(id);
  });
}

Result<json> drop_listener(Call& c, bool app_level, const char* id_name) {
  auto event = event_arg(c);
  if (!event) return event.error();
  auto id = id_arg(c, id_name);
  if (!id) return id.error();
  return with_registry(c.app, [&](Registry& r) -> Result<json> {
    auto& list = app_level ? r.app_listeners : r.listeners;
    // A page removes only its own listeners.
    auto n = std::erase_if(list, [&](const Listener& l) {
      return l.id == id.value() && l.event == event.value() && l.webview == c.page.webview_label;
    });
    if (n == 0) return err("no listener " + std::to_string(id.value()) + " for event \"" + event.value() + "\"");
    return json(nullptr);
  });
}

struct EmitTarget {
  enum class Kind { Everyone, Any, Window, Webview } kind = Kind::Everyone;
  std::string label;
};

Result<EmitTarget> target_arg(const Call& c) {
  auto it = c.args.find("target");
  if (it == c.args.end()) return err("argument \"target\" is missing");
  if (it->is_string()) return EmitTarget{EmitTarget::Kind::Any, it->get<std::string>()};
  if (!it->is_object()) return err("argument \"target\" must be a label or {\"kind\", \"label\"}");
  auto kind = it->find("kind");
  auto label = it->find("label");
  if (kind == it->end() || !kind->is_string()) return err("target \"kind\" must be a string");
  std::string k = kind->get<std::string>();
  if (k == "Any") return EmitTarget{EmitTarget::Kind::Everyone, ""};
  if (label == it->end() || !label->is_string()) return err("target \"label\" must be a string");
  if (k == "AnyLabel") return EmitTarget{EmitTarget::Kind::Any, label->get<std::string>()};
  if (k == "Window") return EmitTarget{EmitTarget::Kind::Window, label->get<std::string>()};
  if (k == "Webview" || k == "WebviewWindow") return EmitTarget{EmitTarget::Kind::Webview, label->get<std::string>()};
  return err("unknown target kind \"" + k + "\"");
}

Result<json> deliver(Call& c, const EmitTarget& target) {
  auto event = event_arg(c);
  if (!event) return event.error();
  json payload = c.args.contains("payload") ? c.args.at("payload") : json(nullptr);

  auto views = c.app.webviews();
  std::map<std::string, const Webview*> by_label;
  for (const auto& v : views) by_label[v.label()] = &v;
  auto fits = [&](const Webview& v) {
    switch (target.kind) {
      case EmitTarget::Kind::Everyone: return true;
      case EmitTarget::Kind::Any: return v.label() == target.label || v.window_label() == target.label;
      case EmitTarget::Kind::Window: return v.window_label() == target.label;
      case EmitTarget::Kind::Webview: return v.label() == target.label;
    }
    return false;
  };

  // Listener ids per webview, in registration order; listeners of webviews that are gone are dropped on the way.
  std::map<std::string, std::vector<std::uint64_t>> ids = with_registry(c.app, [&](Registry& r) {
    std::erase_if(r.listeners, [&](const Listener& l) { return by_label.count(l.webview) == 0; });
    std::map<std::string, std::vector<std::uint64_t>> out;
    for (const auto& l : r.listeners)
      if (l.event == event.value() && fits(*by_label.at(l.webview))) out[l.webview].push_back(l.id);
    return out;
  });
  for (const auto& [label, list] : ids) {
    json message = {{"event", event.value()}, {"payload", payload}, {"ids", list}, {"source", c.page.webview_label}};
    (void)by_label.at(label)->eval("window.__zbEvents && window.__zbEvents.dispatch(" + dump(message) + ");");
  }
  return json(nullptr);
}

// ---- paths, with POSIX rules

std::string normalize_segments(std::string_view path, bool allow_above_root) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (allow_above_root)
        out.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '/';
    joined += out[k];
  }
  return joined;
}

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::string s = normalize_segments(path, !absolute);
  if (s.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) s += '/';
  return absolute ? "/" + s : s;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : path_normalize(joined);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

std::string path_resolve(const std::vector<std::string>& parts) {
  std::string resolved;
  bool absolute = false;
  for (std::size_t i = parts.size() + 1; i-- > 0 && !absolute;) {
    std::string p = i == 0 ? current_dir() : parts[i - 1];
    if (p.empty()) continue;
    resolved = resolved.empty() ? p : p + "/" + resolved;
    absolute = p.front() == '/';
  }
  std::string s = normalize_segments(resolved, !absolute);
  if (absolute) return "/" + s;
  return s.empty() ? "." : s;
}

std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool root = path.front() == '/';
  std::size_t end = std::string_view::npos;
  bool in_slashes = true;
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!in_slashes) {
        end = i;
        break;
      }
    } else {
      in_slashes = false;
    }
  }
  if (end == std::string_view::npos) return root ? "/" : ".";
  if (root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

std::string_view last_segment(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// As basename(1): a suffix equal to the whole name stays.
std::string path_basename(std::string_view path, std::string_view ext) {
  std::string_view base = last_segment(path);
  if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext)
    base.remove_suffix(ext.size());
  return std::string(base);
}

std::string path_extname(std::string_view path) {
  std::string_view base = last_segment(path);
  auto dot = base.rfind('.');
  // A leading dot marks a hidden file (".profile"), not an extension; ".." is the parent.
  if (dot == std::string_view::npos || dot == 0 || base == "..") return "";
  return std::string(base.substr(dot));
}

// ---- base directories

constexpr std::array<std::string_view, 23> kDirectories = {
    "Audio",   "Cache",   "Config",  "Data",       "LocalData", "Document", "Download", "Picture",
    "Public",  "Video",   "Resource", "Temp",      "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog",  "Desktop", "Executable", "Font",    "Home",      "Runtime",  "Template"};

Result<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::string(h);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir);
  return err("the home folder is unknown");
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback below the home folder.
Result<std::string> xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return std::string(v);
  auto home = home_dir();
  if (!home) return home;
  return home.value() + "/" + fallback;
}

// A user folder from user-dirs.dirs ("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"").
Result<std::string> user_dir(const std::string& name) {
  auto home = home_dir();
  if (!home) return home;
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  std::ifstream in(config.value() + "/user-dirs.dirs");
  std::string line, key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home.value() + value.substr(5);
    if (value.empty() || value.front() != '/') continue;
    if (value == home.value() || value == home.value() + "/") break;  // user-dirs.dirs: a folder set to $HOME means "disabled"
    return path_normalize(value);
  }
  if (name == "DESKTOP") return home.value() + "/Desktop";
  return err("the user folder " + name + " is not set");
}

Result<std::string> app_subdir(const Call& c, Result<std::string> base, const std::string& tail = "") {
  if (!base) return base;
  const std::string& id = c.app.context().config.identifier;
  if (id.empty()) return err("no application identifier");
  return base.value() + "/" + id + tail;
}

Result<std::string> data_home(const Call& c) {
  auto home = c.app.backend().data_home();
  if (!home) return home.error();
  return home.value().string();
}

Result<std::string> base_directory(const Call& c, std::string_view name) {
  if (name == "Audio") return user_dir("MUSIC");
  if (name == "Cache") return xdg_dir("XDG_CACHE_HOME", ".cache");
  if (name == "Config") return xdg_dir("XDG_CONFIG_HOME", ".config");
  if (name == "Data" || name == "LocalData") return data_home(c);
  if (name == "Document") return user_dir("DOCUMENTS");
  if (name == "Download") return user_dir("DOWNLOAD");
  if (name == "Picture") return user_dir("PICTURES");
  if (name == "Public") return user_dir("PUBLICSHARE");
  if (name == "Video") return user_dir("VIDEOS");
  if (name == "Desktop") return user_dir("DESKTOP");
  if (name == "Template") return user_dir("TEMPLATES");
  if (name == "Resource") {
    auto dir = c.app.resource_dir();
    if (!dir) return dir.error();
    return dir.value().string();
  }
  if (name == "Temp") {
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') return std::string(t);
    return std::string("/tmp");
  }
  if (name == "AppConfig") return app_subdir(c, xdg_dir("XDG_CONFIG_HOME", ".config"));
  if (name == "AppData" || name == "AppLocalData") {
    auto dir = c.app.app_data_dir();
    if (!dir) return dir.error();
    return dir.value().string();
  }
  if (name == "AppCache") return app_subdir(c, xdg_dir("XDG_CACHE_HOME", ".cache"));
  if (name == "AppLog") return app_subdir(c, data_home(c), "/logs");
  if (name == "Executable") return xdg_dir("XDG_BIN_HOME", ".local/bin");
  if (name == "Font") {
    auto data = data_home(c);
    if (!data) return data;
    return data.value() + "/fonts";
  }
  if (name == "Home") return home_dir();
  if (name == "Runtime") {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') return std::string(r);
    return err("the runtime folder is not set");
  }
  return err("unknown directory \"" + std::string(name) + "\"");
}

Result<json> resolve_directory(Call& c) {
  auto it = c.args.find("directory");
  std::string name;
  if (it != c.args.end() && it->is_string()) {
    name = it->get<std::string>();
  } else if (it != c.args.end() && it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    if (n < 1 || n > kDirectories.size()) return err("unknown directory " + std::to_string(n));
    name = kDirectories[n - 1];
  } else {
    return err("argument \"directory\" must be a directory name or number");
  }
  auto base = base_directory(c, name);
  if (!base) return base.error();
  auto tail = optional_string(c, "path");
  if (!tail || tail->empty()) return json(base.value());
  return json(path_join({base.value(), *tail}));
}

// ---- windows and webviews

std::vector<std::string> window_labels(const AppHandle& app) {
  std::set<std::string> labels;
  for (const auto& v : app.webviews()) labels.insert(v.window_label());
  return {labels.begin(), labels.end()};
}

Result<json> window_info(const Call& c, const std::string& label) {
  if (!c.app.get_window(label)) return err("window not found: " + label);
  std::string text;
  Status got = c.app.run_on_main([&] {
    text = c.app.backend().window_info(label);
    return ok();
  });
  if (!got) return got.error();
  json info = json::parse(text, nullptr, false);
  if (info.is_discarded() || !info.is_object()) return err("nothing is known about window " + label);
  return info;
}

std::string target_window(const Call& c) {
  if (auto label = optional_string(c, "label")) return *label;
  return c.window_label;
}

// A member of the window's record, or an error naming what the platform could not tell.
Result<json> window_member(Call& c, const char* member) {
  auto info = window_info(c, target_window(c));
  if (!info) return info;
  auto it = info.value().find(member);
  if (it == info.value().end()) return err(std::string("the window's ") + member + " is not known on this platform");
  return *it;
}

template <const char* Member>
Result<json> window_query(Call& c) {
  return window_member(c, Member);
}

Result<json> monitor_at(const json& info, const char* index_member) {
  auto monitors = info.find("monitors");
  auto index = info.find(index_member);
  if (monitors == info.end() || !monitors->is_array() || index == info.end() || !index->is_number_unsigned())
    return json(nullptr);
  auto i = index->get<std::size_t>();
  return i < monitors->size() ? json(monitors->at(i)) : json(nullptr);
}

#define FW_MEMBER(name) constexpr char k_##name[] = #name;
FW_MEMBER(title)
FW_MEMBER(scale_factor)
FW_MEMBER(inner_position)
FW_MEMBER(outer_position)
FW_MEMBER(inner_size)
FW_MEMBER(outer_size)
FW_MEMBER(fullscreen)
FW_MEMBER(minimized)
FW_MEMBER(maximized)
FW_MEMBER(focused)
FW_MEMBER(decorated)
FW_MEMBER(resizable)
FW_MEMBER(maximizable)
FW_MEMBER(minimizable)
FW_MEMBER(closable)
FW_MEMBER(visible)
FW_MEMBER(enabled)
FW_MEMBER(always_on_top)
FW_MEMBER(theme)
FW_MEMBER(cursor)
#undef FW_MEMBER

Result<json> current_monitor(Call& c) {
  auto info = window_info(c, target_window(c));
  if (!info) return info;
  return monitor_at(info.value(), "current_monitor");
}

Result<json> primary_monitor(Call& c) {
  auto info = window_info(c, target_window(c));
  if (!info) return info;
  return monitor_at(info.value(), "primary_monitor");
}

Result<json> available_monitors(Call& c) {
  auto info = window_info(c, target_window(c));
  if (!info) return info;
  auto monitors = info.value().find("monitors");
  if (monitors == info.value().end() || !monitors->is_array()) return json::array();
  return *monitors;
}

Result<json> monitor_from_point(Call& c) {
  auto x = c.args.find("x");
  auto y = c.args.find("y");
  if (x == c.args.end() || y == c.args.end() || !x->is_number() || !y->is_number())
    return err("arguments \"x\" and \"y\" must be numbers");
  auto info = window_info(c, target_window(c));
  if (!info) return info;
  auto monitors = info.value().find("monitors");
  if (monitors == info.value().end() || !monitors->is_array()) return json(nullptr);
  double px = x->get<double>(), py = y->get<double>();
  for (const auto& m : *monitors) {
    auto num = [&m](const char* pointer) { return m.value(json::json_pointer(pointer), 0.0); };
    double mx = num("/position/x"), my = num("/position/y"), mw = num("/size/width"), mh = num("/size/height");
    if (px >= mx && px < mx + mw && py >= my && py < my + mh) return m;
  }
  return json(nullptr);
}

Result<json> get_all_windows(Call& c) { return json(window_labels(c.app)); }

Result<json> get_all_webviews(Call& c) {
  json out = json::array();
  for (const auto& v : c.app.webviews()) out.push_back({{"label", v.label()}, {"windowLabel", v.window_label()}});
  return out;
}

Result<Webview> target_webview(const Call& c) {
  std::string label = optional_string(c, "label").value_or(c.page.webview_label);
  auto view = c.app.get_webview(label);
  if (!view) return err("webview not found: " + label);
  return *view;
}

// Each webview fills its window, so it sits at the window's content origin with the window's inner size.
Result<json> webview_position(Call& c) {
  auto view = target_webview(c);
  if (!view) return view.error();
  return json{{"x", 0}, {"y", 0}};
}

Result<json> webview_size(Call& c) {
  auto view = target_webview(c);
  if (!view) return view.error();
  auto info = window_info(c, view.value().window_label());
  if (!info) return info;
  auto size = info.value().find("inner_size");
  if (size == info.value().end()) return err("the webview's size is not known on this platform");
  return *size;
}

// ---- app

Result<json> app_name(Call& c) { return json(c.app.context().package.name); }

Result<json> app_version(Call& c) {
  const SemVer& v = c.app.context().package.version;
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return json(text);
}

Result<json> app_identifier(Call& c) { return json(c.app.context().config.identifier); }
Result<json> framework_version(Call&) { return json(kFrameworkVersion); }

// The installer types the framework knows; anything else is no known bundle.
Result<json> bundle_type(Call& c) {
  static const std::set<std::string, std::less<>> known = {"deb", "rpm", "appimage", "msi", "nsis", "app", "dmg"};
  const std::string& t = c.app.context().config.bundle_type;
  if (known.count(t) == 0) return json(nullptr);
  return json(t);
}

Result<json> register_listener(Call& c) { return add_listener(c, true); }
Result<json> remove_listener(Call& c) { return drop_listener(c, true, "id"); }
Result<json> supports_multiple_windows(Call&) { return json(true); }

// ---- events

Result<json> listen(Call& c) { return add_listener(c, false); }
Result<json> unlisten(Call& c) { return drop_listener(c, false, "eventId"); }
Result<json> emit(Call& c) { return deliver(c, EmitTarget{}); }
Result<json> emit_to(Call& c) {
  auto target = target_arg(c);
  if (!target) return target.error();
  return deliver(c, target.value());
}

// ---- paths

Result<json> path_cmd_resolve_directory(Call& c) { return resolve_directory(c); }
Result<json> path_cmd_resolve(Call& c) {
  auto paths = strings_arg(c, "paths");
  if (!paths) return paths.error();
  return json(path_resolve(paths.value()));
}
Result<json> path_cmd_join(Call& c) {
  auto paths = strings_arg(c, "paths");
  if (!paths) return paths.error();
  return json(path_join(paths.value()));
}
Result<json> path_cmd_normalize(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_normalize(p.value()));
}
Result<json> path_cmd_dirname(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_dirname(p.value()));
}
Result<json> path_cmd_extname(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_extname(p.value()));
}
Result<json> path_cmd_basename(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_basename(p.value(), optional_string(c, "ext").value_or("")));
}
Result<json> path_cmd_is_absolute(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(!p.value().empty() && p.value().front() == '/');
}

// ---- start at login

template <class F>
Result<json> guarded(F&& f) {
  try {
    return f();
  } catch (const InternalError& e) {
    return err(e.what());
  }
}

Result<json> autostart_enable(Call& c) {
  return guarded([&]() -> Result<json> {
    Status s = c.app.autostart_enable();
    if (!s) return s.error();
    return json(nullptr);
  });
}
Result<json> autostart_disable(Call& c) {
  return guarded([&]() -> Result<json> {
    Status s = c.app.autostart_disable();
    if (!s) return s.error();
    return json(nullptr);
  });
}
Result<json> autostart_is_enabled(Call& c) {
  return guarded([&]() -> Result<json> {
    auto on = c.app.autostart_is_enabled();
    if (!on) return on.error();
    return json(on.value());
  });
}

// ---- dialogs

Result<json> dialog_message(Call& c) {
  auto text = string_arg(c, "message");
  if (!text) return text.error();
  MessageDialog dialog;
  dialog.text = text.value();
  dialog.title = optional_string(c, "title").value_or(c.app.context().package.name);
  std::string kind = optional_string(c, "kind").value_or("info");
  for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (kind == "info")
    dialog.kind = DialogKind::Info;
  else if (kind == "warning")
    dialog.kind = DialogKind::Warning;
  else if (kind == "error")
    dialog.kind = DialogKind::Error;
  else
    return err("unknown dialog kind \"" + kind + "\": use info, warning or error");
  Status shown = c.app.message_dialog(dialog);
  if (!shown) return shown.error();
  return json(nullptr);  // the box is not waited for
}

// ---- process

Result<json> process_exit(Call& c) {
  int code = 0;
  if (auto it = c.args.find("code"); it != c.args.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT_MIN || it->get<std::int64_t>() > INT_MAX)
      return err("argument \"code\" must be an integer");
    code = it->get<int>();
  }
  c.then = [app = c.app, code] { app.exit(code); };
  return json(nullptr);
}

// The new instance starts from a helper process that waits until this process has gone, so it never meets the
// old instance's single-instance lock or windows; the helper keeps no descriptor of ours but the standard three.
Result<json> process_restart(Call& c) {
  auto exe = c.app.backend().executable_path();
  if (!exe) return err("cannot restart: " + exe.error().message);
  const std::string path = exe.value().string();
  if (::access(path.c_str(), X_OK) != 0) return err("cannot restart: " + path + ": " + std::strerror(errno));

  std::vector<std::string> args = c.app.args();
  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::string("cannot restart: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(std::string("cannot restart: ") + std::strerror(e));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::close(fds[1]);
    char byte;
    while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // End of file: every copy of the write end is closed, so the parent is in its last steps; give it a moment
    // to let go of the rest of its descriptors.
    timespec pause{0, 200 * 1000 * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    ::close_range(3, ~0U, 0);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  // The write end stays open until this process ends; it is close-on-exec, so no other program holds it.
  c.then = [app = c.app] { app.exit(0); };
  return json(nullptr);
}

// ---- resources

Result<json> resources_close(Call& c) {
  auto rid = id_arg(c, "rid");
  if (!rid) return rid.error();
  // No command of this build hands out resources.
  return err("no resource with id " + std::to_string(rid.value()));
}

// ---- the table

Result<json> not_on_this_platform(Call& c) { return err(c.page.command + " is not available on this platform"); }
Result<json> not_in_this_build(Call& c) { return err(c.page.command + " is not available in this build"); }

const std::map<std::string, Handler, std::less<>>& commands() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"plugin:app|name", app_name},
      {"plugin:app|version", app_version},
      {"plugin:app|identifier", app_identifier},
      {"plugin:app|framework_version", framework_version},
      {"plugin:app|bundle_type", bundle_type},
      {"plugin:app|register_listener", register_listener},
      {"plugin:app|remove_listener", remove_listener},
      {"plugin:app|supports_multiple_windows", supports_multiple_windows},

      {"plugin:event|listen", listen},
      {"plugin:event|unlisten", unlisten},
      {"plugin:event|emit", emit},
      {"plugin:event|emit_to", emit_to},

      {"plugin:path|resolve_directory", path_cmd_resolve_directory},
      {"plugin:path|resolve", path_cmd_resolve},
      {"plugin:path|normalize", path_cmd_normalize},
      {"plugin:path|join", path_cmd_join},
      {"plugin:path|dirname", path_cmd_dirname},
      {"plugin:path|extname", path_cmd_extname},
      {"plugin:path|basename", path_cmd_basename},
      {"plugin:path|is_absolute", path_cmd_is_absolute},

      {"plugin:window|get_all_windows", get_all_windows},
      {"plugin:window|scale_factor", window_query<k_scale_factor>},
      {"plugin:window|inner_position", window_query<k_inner_position>},
      {"plugin:window|outer_position", window_query<k_outer_position>},
      {"plugin:window|inner_size", window_query<k_inner_size>},
      {"plugin:window|outer_size", window_query<k_outer_size>},
      {"plugin:window|is_fullscreen", window_query<k_fullscreen>},
      {"plugin:window|is_minimized", window_query<k_minimized>},
      {"plugin:window|is_maximized", window_query<k_maximized>},
      {"plugin:window|is_focused", window_query<k_focused>},
      {"plugin:window|is_decorated", window_query<k_decorated>},
      {"plugin:window|is_resizable", window_query<k_resizable>},
      {"plugin:window|is_maximizable", window_query<k_maximizable>},
      {"plugin:window|is_minimizable", window_query<k_minimizable>},
      {"plugin:window|is_closable", window_query<k_closable>},
      {"plugin:window|is_visible", window_query<k_visible>},
      {"plugin:window|is_enabled", window_query<k_enabled>},
      {"plugin:window|title", window_query<k_title>},
      {"plugin:window|current_monitor", current_monitor},
      {"plugin:window|primary_monitor", primary_monitor},
      {"plugin:window|monitor_from_point", monitor_from_point},
      {"plugin:window|available_monitors", available_monitors},
      {"plugin:window|cursor_position", window_query<k_cursor>},
      {"plugin:window|theme", window_query<k_theme>},
      {"plugin:window|is_always_on_top", window_query<k_always_on_top>},
      {"plugin:window|activity_name", not_on_this_platform},
      {"plugin:window|scene_identifier", not_on_this_platform},
      {"plugin:window|internal_toggle_maximize", not_in_this_build},

      {"plugin:webview|get_all_webviews", get_all_webviews},
      {"plugin:webview|webview_position", webview_position},
      {"plugin:webview|webview_size", webview_size},
      {"plugin:webview|internal_toggle_devtools", not_in_this_build},

      {"plugin:autostart|enable", autostart_enable},
      {"plugin:autostart|disable", autostart_disable},
      {"plugin:autostart|is_enabled", autostart_is_enabled},

      {"plugin:dialog|message", dialog_message},
      {"plugin:dialog|open", not_in_this_build},
      {"plugin:dialog|save", not_in_this_build},

      {"plugin:process|exit", process_exit},
      {"plugin:process|restart", process_restart},

      {"plugin:resources|close", resources_close},
  };
  return table;
}

// Groups that come in a later version; their keys are granted, their commands answer that they are missing.
constexpr std::array<std::string_view, 4> kLaterGroups = {"plugin:image|", "plugin:menu|", "plugin:tray|",
                                                          "plugin:updater|"};

}  // namespace

std::string page_error_json(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mime_type_for(const std::string& key) {
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends_with(".html") || ends_with(".htm")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

void run_page_command(const AppHandle& app, const PageCall& call, PageResponder respond) {
  auto found = commands().find(call.command);
  if (found == commands().end()) {
    for (auto group : kLaterGroups)
      if (call.command.rfind(group, 0) == 0) {
        respond(PageReply{false, page_error_json(call.command + " is not available in this build")});
        return;
      }
    respond(PageReply{false, page_error_json("unknown command " + call.command)});
    return;
  }

  json args = call.args_json.empty() ? json::object() : json::parse(call.args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    respond(PageReply{false, page_error_json("the arguments of " + call.command + " must be a JSON object")});
    return;
  }
  std::string window_label;
  if (auto view = app.get_webview(call.webview_label)) window_label = view->window_label();

  Call c{app, call, args, window_label, {}};
  Result<json> result = err("");
  try {
    result = found->second(c);
  } catch (const std::exception& e) {
    // A malformed argument the checks above let through (a number out of range, say) must not end the host.
    result = err(call.command + " failed: " + e.what());
  }
  if (result)
    respond(PageReply{true, dump(result.value())});
  else
    respond(PageReply{false, page_error_json(result.error().message)});
  if (c.then) c.then();
}

}  // namespace fw
