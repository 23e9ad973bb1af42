#include "supervisor_steps.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/platform.hpp"
#include "shell.hpp"

#ifndef ZB_SERVER_HOST
#error "ZB_SERVER_HOST must name the product's server host"
#endif

namespace shell {

namespace fs = std::filesystem;

namespace {

// Collects the four fields from the parser's events without building the document: nothing an agent prints can
// make this grow beyond the line itself, and the parser keeps its nesting on the heap (one bit a level).
struct StatusEvents {
  using json = nlohmann::json;
  enum Key { none = -1, agent_version, registered, frpc_running, tunnel_count };

  AgentStatus status;
  std::size_t depth = 0;
  bool top_is_object = false;
  Key pending = none;

  // Every value (scalar or container start) goes through here before the depth changes.
  bool value_at_top_member() {
    return depth == 1 && top_is_object && pending != none;
  }
  template <class Assign>
  bool on_value(Assign assign) {
    if (value_at_top_member()) {
      clear_pending_field();
      assign();
      pending = none;
    }
    return true;
  }
  // A later duplicate of a key wins, whatever its type.
  void clear_pending_field() {
    switch (pending) {
      case agent_version: status.agent_version.reset(); break;
      case registered: status.registered = false; break;
      case frpc_running: status.frpc_running = false; break;
      case tunnel_count: status.tunnel_count.reset(); break;
      case none: break;
    }
  }

  bool null() {
    return on_value([] {});
  }
  bool boolean(bool v) {
    return on_value([&] {
      if (pending == registered) status.registered = v;
      if (pending == frpc_running) status.frpc_running = v;
    });
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return on_value([&] {
      if (pending == tunnel_count) status.tunnel_count = v;
    });
  }
  // The parser reports non-negative integers as unsigned; only "-0" arrives here with a value that is not negative.
  bool number_integer(json::number_integer_t v) {
    return on_value([&] {
      if (pending == tunnel_count && v >= 0) status.tunnel_count = static_cast<std::uint64_t>(v);
    });
  }
  // A fraction, an exponent, or an integer beyond 2^64 - 1: never a count.
  bool number_float(json::number_float_t, const json::string_t&) {
    return on_value([] {});
  }
  bool string(json::string_t& v) {
    return on_value([&] {
      if (pending == agent_version) status.agent_version = std::move(v);
    });
  }
  bool binary(json::binary_t&) {
    return on_value([] {});
  }
  bool start_object(std::size_t) {
    if (depth == 0) top_is_object = true;
    on_value([] {});
    ++depth;
    return true;
  }
  bool start_array(std::size_t) {
    on_value([] {});
    ++depth;
    return true;
  }
  bool end_object() {
    --depth;
    return true;
  }
  bool end_array() {
    --depth;
    return true;
  }
  bool key(json::string_t& k) {
    if (depth != 1) return true;
    if (k == "agentVersion") pending = agent_version;
    else if (k == "registered") pending = registered;
    else if (k == "frpcRunning") pending = frpc_running;
    else if (k == "tunnelCount") pending = tunnel_count;
    else pending = none;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that ends `text` and its length in bytes; length 0 when the tail is not well-formed UTF-8.
std::pair<char32_t, std::size_t> last_code_point(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t n = text.size();
  if (n == 0) return {0, 0};
  if (byte(n - 1) < 0x80) return {byte(n - 1), 1};
  std::size_t len = 1;
  while (len < 4 && len < n && (byte(n - len) & 0xC0) == 0x80) ++len;
  const unsigned char lead = byte(n - len);
  std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (want != len) return {0, 0};
  char32_t c = lead & (0x7F >> len);
  for (std::size_t i = n - len + 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return {c, len};
}

std::string json_quoted(std::string_view value) {
  return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<AgentStatus> parse_agent_status(std::string_view json) {
  // The parser would skip a byte-order mark at the very start; JSON white space is all that may stand there.
  if (json.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It would also take a NUL byte for the end of the input. No JSON text holds one unescaped.
  if (json.find('\0') != std::string_view::npos) return std::nullopt;
  StatusEvents events;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &events, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  if (!events.top_is_object) return AgentStatus{};
  return events.status;
}

std::optional<AgentStatus> read_status_line(std::string_view line) {
  if (!line.starts_with(kStatusPrefix)) return std::nullopt;
  return parse_agent_status(line.substr(kStatusPrefix.size()));
}

std::string_view trim_trailing_unicode_space(std::string_view text) {
  for (;;) {
    auto [c, len] = last_code_point(text);
    if (len == 0 || !is_unicode_white_space(c)) return text;
    text.remove_suffix(len);
  }
}

std::string tray_tooltip(const AgentStatus& status) {
  if (!status.registered) return "Zelbarion FRP — 未登录";
  return std::string("Zelbarion FRP — 已登录，") + (status.frpc_running ? "frpc 运行中" : "frpc 已停止") + "（隧道 " +
         std::to_string(status.tunnel_count.value_or(0)) + "）";
}

std::optional<std::string_view> find_panel_address(std::string_view line) {
  std::size_t at = line.find("http://");
  if (at == std::string_view::npos) at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  return trim_trailing_unicode_space(line.substr(at));
}

void append_error_line(std::deque<std::string>& lines, std::string line) {
  lines.push_back(std::move(line));
  while (lines.size() > kErrorLinesKept) lines.pop_front();
}

void mark_error_output_ended(AgentErrorLines& errors) {
  {
    std::lock_guard<std::mutex> hold(errors.end_mutex);
    errors.ended = true;
  }
  errors.end_changed.notify_all();
}

bool wait_error_output_ended(AgentErrorLines& errors, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(errors.end_mutex);
  return errors.end_changed.wait_for(hold, limit, [&] { return errors.ended; });
}

std::string failure_text(const std::deque<std::string>& lines) {
  if (lines.empty()) return kNoErrorLinesText;
  std::string text = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
  return text;
}

RunEnd decide_run_end(std::optional<std::uint32_t> exit_code, bool accepted) {
  if (!exit_code) return accepted ? RunEnd::normal_end : RunEnd::failure_end;
  if (*exit_code == kUpgradedExitCode) return RunEnd::upgrade_restart;
  if (!accepted) return RunEnd::failure_end;
  return *exit_code == 0 ? RunEnd::normal_end : RunEnd::abnormal_after_address;
}

fs::path upgrade_path_in(const fs::path& app_data_dir) { return app_data_dir / "bin" / kAgentExeName; }
fs::path resource_candidate(const fs::path& resource_dir) { return resource_dir / kAgentExeName; }
fs::path resources_candidate(const fs::path& resource_dir) { return resource_dir / "resources" / kAgentExeName; }
fs::path config_path_in(const fs::path& app_data_dir) { return app_data_dir / "config.json"; }

fs::path working_dir_for(const fs::path& config_path) {
  fs::path dir = config_path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::optional<fs::path> choose_agent_executable(const std::optional<fs::path>& upgrade, const fs::path& resource,
                                                const fs::path& resources) {
  if (upgrade && path_exists(*upgrade)) return *upgrade;
  if (path_exists(resource)) return resource;
  if (path_exists(resources)) return resources;
  return std::nullopt;
}

std::string not_found_text(const fs::path& resource, const fs::path& resources) {
  return "未找到 Agent 二进制：" + osproc::display_path(resource) + "（或 " + osproc::display_path(resources) + "）";
}

std::string stage_text_script() {
  return "let el = document.getElementById('stage-text'); if (el) el.textContent = " +
         js_string_literal("正在启动 Agent…") + ";";
}

std::vector<std::string> agent_arguments(const fs::path& config_path, const fs::path& upgrade_path) {
  return {"--config",          config_path.string(),  "--gui",
          "--gui-no-browser",  "--stdout-status",     "--watch-stdin-close",
          "--upgrade-target",  upgrade_path.string()};
}

std::string_view server_host() { return ZB_SERVER_HOST; }

std::string default_config_text(std::string_view host) {
  const std::string h(host);
  return "{\n"
         "  \"serverUrl\": " + json_quoted("https://" + h + ":12085") + ",\n"
         "  \"username\": \"\",\n"
         "  \"password\": \"\",\n"
         "  \"name\": \"\",\n"
         "  \"dataDir\": \"agent-data\",\n"
         "  \"upgradeBaseUrl\": " + json_quoted("https://" + h + ":11050/zelbarion-frp") + "\n"
         "}\n";
}

std::optional<std::string> create_app_data_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return std::nullopt;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    fs::create_directories(parent, ec);
    if (ec) return ec.message();
  }
  return os::make_private_dir(dir);
}

// Access denied at start is typically security software blocking the agent.
bool start_failure_gets_hint(const osproc::Error& error) { return osproc::is_access_denied(error); }

std::string start_failure_detail(const osproc::Error& error, bool with_hint) {
  if (!with_hint) return error.message;
  return error.message +
         "。\n常见原因：Windows Defender 或其他杀毒软件拦截了 Agent（frp 类工具常被误报为 PUA）。请在本机病毒和威胁防护的"
         "“保护历史记录”中放行 zelbarion-agent.exe，或将其加入排除项后重试。";
}

std::string start_failure_detail(const osproc::Error& error) {
  return start_failure_detail(error, start_failure_gets_hint(error));
}

std::string start_failure_text(const fs::path& executable, const osproc::Error& error) {
  return "无法启动 " + osproc::display_path(executable) + "：" + start_failure_detail(error);
}

}  // namespace shell
