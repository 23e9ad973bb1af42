// The command table, and the way from a page call through its command to the one answer. The commands themselves
// are in page_commands_<group>.cpp.
#include "page_commands.hpp"

#include <array>
#include <string_view>

#include "page_commands_internal.hpp"

namespace fw {

namespace page_commands {

// Compact output with ensure_ascii on; invalid UTF-8 is replaced rather than throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

// Fails when the argument is absent or not a JSON string; there is no default.
Result<std::string> string_arg(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_string()) return err(std::string("argument \"") + name + "\" must be a string");
  return it->get<std::string>();
}

// Absent and wrongly typed are treated alike, so a bad type here never produces an error.
std::optional<std::string> optional_string(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// All or nothing: one non-string element fails the whole argument, and an empty array gives an
// empty vector.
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

// Only numbers parsed as unsigned pass, so -1 or 2.5 are refused.
Result<std::uint64_t> id_arg(const Call& c, const char* name) {
  auto it = c.args.find(name);
  if (it == c.args.end() || !it->is_number_unsigned())
    return err(std::string("argument \"") + name + "\" must be a non-negative integer");
  return it->get<std::uint64_t>();
}

Result<json> not_on_this_platform(Call& c) { return err(c.page.command + " is not available on this platform"); }
Result<json> not_in_this_build(Call& c) { return err(c.page.command + " is not available in this build"); }

}  // namespace page_commands

namespace {

const page_commands::Table& commands() {
  using namespace page_commands;
  // Built once on first use, thread-safe as a static local; each add_* call fills its own group of
  // keys.
  static const Table table = [] {
    Table t;
    add_app_commands(t);
    add_event_commands(t);
    add_path_commands(t);
    add_window_commands(t);
    return t;
  }();
  return table;
}

// Groups that come in a later version; their keys are granted, their commands answer that they are missing.
constexpr std::array<std::string_view, 4> kLaterGroups = {"plugin:image|", "plugin:menu|", "plugin:tray|",
                                                          "plugin:updater|"};

}  // namespace

std::string page_error_json(const std::string& text) {
  // Unlike dump, non-ASCII text is kept as is; the result is a quoted JSON string, so oops becomes
  // "oops" with its quotes.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mime_type_for(const std::string& key) {
  // Suffixes are matched case-sensitively, so "a.HTML" falls through to application/octet-stream.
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
  using namespace page_commands;
  auto found = commands().find(call.command);
  if (found == commands().end()) {
    // rfind(group, 0) == 0 is a prefix test: "plugin:tray|new" starts with "plugin:tray|" and gets
    // the not-in-this-build answer instead of unknown command.
    for (auto group : kLaterGroups)
      if (call.command.rfind(group, 0) == 0) {
        respond(PageReply{false, page_error_json(call.command + " is not available in this build")});
        return;
      }
    respond(PageReply{false, page_error_json("unknown command " + call.command)});
    return;
  }

  // Empty argument text counts as {}; parsing with exceptions off yields a discarded value on bad
  // JSON instead of throwing.
  json args = call.args_json.empty() ? json::object() : json::parse(call.args_json, nullptr, false);
  // Valid JSON that is not an object, such as [] or 5, is refused as well.
  if (args.is_discarded() || !args.is_object()) {
    respond(PageReply{false, page_error_json("the arguments of " + call.command + " must be a JSON object")});
    return;
  }
  std::string window_label;
  // Stays empty when no webview with the caller's label is found.
  if (auto view = app.get_webview(call.webview_label)) window_label = view->window_label();

  Call c{app, call, args, window_label, {}};
  // A placeholder that the command's result or the caught error replaces below.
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
  // then runs only after respond, so an exit or restart waits until the page has its answer.
  if (c.then) c.then();
}

}  // namespace fw
