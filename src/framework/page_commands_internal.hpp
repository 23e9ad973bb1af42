#pragma once
// What a page command sees, shared by the command groups (page_commands_*.cpp); not for users of the framework.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework.hpp"

namespace fw::page_commands {

using json = nlohmann::json;

// ASCII only, so the text is safe inside a script as well as in a reply.
std::string dump(const json& value);

struct Call {
  const AppHandle& app;
  const PageCall& page;
  const json& args;
  std::string window_label;    // the window of the calling webview
  std::function<void()> then;  // runs after the answer has gone out
};

using Handler = Result<json> (*)(Call&);
using Table = std::map<std::string, Handler, std::less<>>;

Result<std::string> string_arg(const Call& c, const char* name);
std::optional<std::string> optional_string(const Call& c, const char* name);
Result<std::vector<std::string>> strings_arg(const Call& c, const char* name);
Result<std::uint64_t> id_arg(const Call& c, const char* name);

Result<json> not_on_this_platform(Call& c);
Result<json> not_in_this_build(Call& c);

// Each group puts its commands into the table.
void add_event_commands(Table& table);   // events, and the app's listener registry
void add_path_commands(Table& table);
void add_window_commands(Table& table);  // windows, webviews, monitors
void add_app_commands(Table& table);     // app, start at login, dialogs, process, resources

// Path texts with POSIX rules, whatever the platform.
std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);

}  // namespace fw::page_commands
