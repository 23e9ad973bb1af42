// "plugin:window|..." and "plugin:webview|...": what the backend tells about windows, webviews and monitors.
#include <set>

#include "page_commands_internal.hpp"

namespace fw::page_commands {

namespace {

// A set both sorts the labels and removes repeats, so a window named by several webviews appears
// once.
std::vector<std::string> window_labels(const AppHandle& app) {
  std::set<std::string> labels;
  for (const auto& v : app.webviews()) labels.insert(v.window_label());
  return {labels.begin(), labels.end()};
}

// Checks that the window exists, then has the backend write its record as JSON text on the main
// thread; the text is read only after run_on_main has returned success. Parsing does not throw:
// bad JSON, or anything but an object, becomes an error.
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

// A "label" argument picks another window; without it, the command is about the calling window.
std::string target_window(const Call& c) {
  if (auto label = optional_string(c, "label")) return *label;
  return c.window_label;
}

// A member of the window's record, or an error naming what the platform could not tell.
Result<json> window_member(Call& c, const char* member) {
  auto info = window_info(c, target_window(c));
  if (!info) return info;
  auto it = info.value().find(member);
  // A member the backend left out becomes an error, so an unknown value never reaches the page as
  // null or false.
  if (it == info.value().end()) return err(std::string("the window's ") + member + " is not known on this platform");
  return *it;
}

// Member must point to an object with static storage, hence the named arrays below. Each
// instantiation is a plain function, so it fits the Handler function-pointer type, one per window
// member.
template <const char* Member>
Result<json> window_query(Call& c) {
  return window_member(c, Member);
}

// Picks monitors[index]. A missing or non-array list, a missing or non-unsigned index, or an index
// past the end gives null; for example, index 2 with two monitors gives null.
Result<json> monitor_at(const json& info, const char* index_member) {
  auto monitors = info.find("monitors");
  auto index = info.find(index_member);
  if (monitors == info.end() || !monitors->is_array() || index == info.end() || !index->is_number_unsigned())
    return json(nullptr);
  auto i = index->get<std::size_t>();
  return i < monitors->size() ? json(monitors->at(i)) : json(nullptr);
}

// Defines k_title as a constexpr char array holding "title", and likewise for each name, which are
// the record members window_query reads.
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
  // A record without a monitor list answers an empty list rather than an error.
  if (monitors == info.value().end() || !monitors->is_array()) return json::array();
  return *monitors;
}

// Monitors are half-open rectangles: with one at x 0 and width 1920 and the next at x 1920, the
// point x 1920 belongs to the second. The first match wins. A missing coordinate or size reads as
// 0, so a monitor without a size matches no point, and no match gives null.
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
  // Each entry names the webview's own label and its window's label.
  for (const auto& v : c.app.webviews()) out.push_back({{"label", v.label()}, {"windowLabel", v.window_label()}});
  return out;
}

Result<Webview> target_webview(const Call& c) {
  // Defaults to the calling page's webview, not to its window.
  std::string label = optional_string(c, "label").value_or(c.page.webview_label);
  auto view = c.app.get_webview(label);
  if (!view) return err("webview not found: " + label);
  return *view;
}

// Each webview fills its window, so it sits at the window's content origin with the window's inner size.
Result<json> webview_position(Call& c) {
  auto view = target_webview(c);
  if (!view) return view.error();
  // The webview is still looked up, so an unknown label gives an error instead of a position.
  return json{{"x", 0}, {"y", 0}};
}

Result<json> webview_size(Call& c) {
  auto view = target_webview(c);
  if (!view) return view.error();
  // The size comes from the webview's own window, never from a "label" naming a window.
  auto info = window_info(c, view.value().window_label());
  if (!info) return info;
  auto size = info.value().find("inner_size");
  if (size == info.value().end()) return err("the webview's size is not known on this platform");
  return *size;
}

}  // namespace

// Names without support here still get a handler, not_on_this_platform or not_in_this_build, so
// the page receives an error answer. cursor_position reads the record's "cursor" member.
void add_window_commands(Table& table) {
  table.insert({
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
  });
}

}  // namespace fw::page_commands
