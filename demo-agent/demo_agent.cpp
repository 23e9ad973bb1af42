// Demo stand-in for zelbarion-agent.exe: speaks the agent's side of the
// shell's interface (command line, status lines, panel address, standard
// input as the stop signal, exit codes) and serves a small panel page.
// Behaviour is picked with ZB_DEMO_SCENARIO; see README.md beside this file.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host.hpp"
#include "osproc/osproc.hpp"

namespace fs = std::filesystem;
namespace host = demo::host;

namespace {

constexpr std::string_view kVersion = "0.9.1-demo";
constexpr std::string_view kOldVersion = "0.9.0-demo";
// Marks a stdout line as a status line; the rest of the line is one JSON object.
constexpr std::string_view kStatusPrefix = "AGENT_STATUS: ";

// Held around every stdout write; it is timed so that finish can stop waiting for it after a
// second.
std::timed_mutex g_out_mutex;

// Paths travel as UTF-8 on every platform.
fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string to_utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// One whole line per write, so lines from different threads never mix.
void out_line(std::string_view line) {
  std::string buf(line);
  buf += '\n';
  std::lock_guard lock(g_out_mutex);
  host::write_stdout(buf);
}

void err_line(std::string_view line) {
  std::string buf(line);
  buf += '\n';
  host::write_stderr(buf);
}

// Parses a base-10 unsigned value. An unset or empty variable, trailing non-digits, or an
// out-of-range value (errno set) gives the fallback. Example: "250" gives 250, and "250ms" gives
// the fallback.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const auto v = host::env(name);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v->c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return fallback;
  return n;
}

// A thread that nobody joins; a body that cannot be started is a failure of the agent.
void run_detached(std::function<void()> body) {
  // A true result is taken to mean the thread did not start, and the agent exits with code 1.
  if (osproc::run_detached(std::move(body))) {
    host::write_stderr("demo agent: cannot start a thread\n");
    host::exit_now(1);
  }
}

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// When the lock is taken it is never released, so no other thread can begin a line before the
// exit.
[[noreturn]] void finish(int code) {
  // Let a line being written complete, but never hang on a reader that stopped reading.
  (void)g_out_mutex.try_lock_for(std::chrono::seconds(1));
  host::exit_now(code);
}

[[noreturn]] void idle_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Built by plain concatenation without escaping, so version must hold no quotes or backslashes.
// Example: status_json(true, true, 3) gives
// {"agentVersion":"0.9.1-demo","registered":true,"frpcRunning":true,"tunnelCount":3}.
std::string status_json(bool registered, bool frpc_running, std::uint64_t tunnels, std::string_view version = kVersion) {
  return std::string("{\"agentVersion\":\"") + std::string(version) + "\",\"registered\":" +
         (registered ? "true" : "false") + ",\"frpcRunning\":" + (frpc_running ? "true" : "false") +
         ",\"tunnelCount\":" + std::to_string(tunnels) + "}";
}

void status_line(std::string_view json) { out_line(std::string(kStatusPrefix) + std::string(json)); }

// ---- panel page ----

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Zelbarion FRP Agent 控制面板</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         font-family: system-ui, sans-serif; background: #0f172a; color: #e2e8f0; }
  .card { background: #1e293b; padding: 32px 40px; border-radius: 12px; box-shadow: 0 8px 24px #0006; }
  h1 { margin: 0 0 12px; font-size: 22px; }
  #zb-demo-panel { color: #34d399; font-weight: 600; font-size: 18px; }
  .muted { color: #94a3b8; font-size: 14px; }
</style>
</head>
<body>
<div class="card">
  <h1>Zelbarion FRP Agent 控制面板</h1>
  <p id="zb-demo-panel">ZB-DEMO-PANEL · 演示 Agent 运行中</p>
  <p class="muted">版本 0.9.1-demo · 已登录 · frpc 运行中 · 隧道 3 条</p>
</div>
</body>
</html>
)";

std::mutex g_request_log_mutex;

// Appends the requested path, query included, one per line, to the file named by
// ZB_DEMO_REQUEST_LOG. The mutex keeps lines from concurrent connections whole.
void log_request(std::string_view path) {
  const auto file = host::env("ZB_DEMO_REQUEST_LOG");
  if (!file || file->empty()) return;
  std::lock_guard lock(g_request_log_mutex);
  std::string line(path);
  line += '\n';
  host::append_to_file(file->c_str(), line);
}

// Runs on its own thread, one per connection. It reads until the blank line that ends the headers,
// 64 KiB, end of input or the 5 s receive timeout, then answers once and closes. A request body is
// never read.
void serve_connection(host::Socket fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const std::size_t n = host::receive(fd, buf, sizeof buf);
    if (n == 0) break;
    request.append(buf, n);
  }
  // Request line: METHOD SP PATH SP VERSION
  const auto line_end = request.find("\r\n");
  // Without a CRLF, line_end is npos and the whole buffer is taken as the request line.
  const std::string_view first = std::string_view(request).substr(0, line_end);
  const auto sp1 = first.find(' ');
  // sp2 stays npos when there is no first space, so a single check rejects both cases. Example:
  // "GET /" has sp1 = 3 and no second space, so it gets 400.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
    host::send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    host::finish_connection(fd);
    return;
  }
  const std::string_view method = first.substr(0, sp1);
  const std::string_view path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  log_request(path);
  const std::string_view bare = path.substr(0, path.find('?'));
  std::string response;
  if (bare == "/" || bare == "/index.html") {
    response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
               "Content-Length: " + std::to_string(kPage.size()) + "\r\nConnection: close\r\n\r\n";
    // HEAD gets the same headers, Content-Length included, but no body.
    if (method != "HEAD") response += kPage;
  } else {
    constexpr std::string_view body = "not found\n";
    response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (method != "HEAD") response += body;
  }
  host::send_all(fd, response);
  host::finish_connection(fd);
}

// Listens on 127.0.0.1 on a free port; returns the port.
std::optional<std::uint16_t> start_panel_server() {
  std::uint16_t port = 0;
  const auto listener = host::listen_loopback(port);
  if (!listener) return std::nullopt;
  // The accept loop lives on a detached thread for the whole process. A failed accept is retried
  // after 50 ms instead of ending the server.
  run_detached([fd = *listener] {
    for (;;) {
      const auto conn = host::accept_connection(fd);
      if (!conn) {
        sleep_ms(50);
        continue;
      }
      run_detached([conn = *conn] { serve_connection(conn); });
    }
  });
  return port;
}

// ---- standard input ----

// The shell closing our input is the request to end.
void watch_stdin(bool ignore_close, std::uint64_t linger_ms) {
  // Input is read and thrown away; only end of input or a read error matters. With ignore_close
  // the thread simply ends and the agent keeps running; otherwise it waits linger_ms and exits
  // with code 0.
  run_detached([ignore_close, linger_ms] {
    char buf[512];
    while (host::read_stdin(buf, sizeof buf) > 0) {
    }
    if (ignore_close) return;
    if (linger_ms != 0) sleep_ms(linger_ms);
    finish(0);
  });
}

// ---- scenarios ----

struct Run {
  fs::path config;
  fs::path upgrade_target;
  std::string address;  // "http://127.0.0.1:PORT/"
};

// When ZB_DEMO_EXIT_AFTER_MS is set at all, a detached thread exits with code 0 after that many
// milliseconds. A set but unparsable value counts as 0 and exits at once.
void address_line(const Run& run) {
  out_line("控制面板: " + run.address);
  const std::uint64_t after = env_number("ZB_DEMO_EXIT_AFTER_MS", 0);
  if (host::env("ZB_DEMO_EXIT_AFTER_MS")) {
    run_detached([after] {
      sleep_ms(after);
      finish(0);
    });
  }
}

// True when the running executable resolves to the upgrade target's path, so the copy made by
// upgrade_self does not upgrade again. An executable that cannot be found counts as not the
// target.
bool running_as_upgrade_target(const Run& run) {
  const auto self = host::own_executable();
  if (!self) return false;
  std::error_code ec;
  return fs::weakly_canonical(*self, ec) == fs::weakly_canonical(run.upgrade_target, ec);
}

// Prints a status line with the old version, copies itself to a .part file beside the target,
// makes it executable and renames it into place, so the target path never holds a half-written
// copy. Exits with 42 after success and 1 on any failure.
[[noreturn]] void upgrade_self(const Run& run) {
  const auto found = host::own_executable();
  if (!found) {
    err_line("demo agent: cannot find own executable: " + host::last_error_text());
    finish(1);
  }
  const fs::path self = *found;
  std::error_code ec;
  status_line(status_json(false, false, 0, kOldVersion));
  err_line("demo agent: upgrading to " + to_utf8(run.upgrade_target));
  fs::create_directories(run.upgrade_target.parent_path(), ec);
  fs::path temp = run.upgrade_target;
  temp += ".part";
  // Each step runs only if none before it set ec, so ec holds the first failure; 0755 is octal
  // rwxr-xr-x.
  if (!ec) fs::copy_file(self, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(temp, static_cast<fs::perms>(0755), ec);
  if (!ec) fs::rename(temp, run.upgrade_target, ec);
  if (ec) {
    err_line("demo agent: upgrade failed: " + ec.message());
    finish(1);
  }
  finish(42);
}

// Status lines that strain a JSON reader: a million unclosed or matched brackets, 250000 nested
// unclosed objects of 5 bytes each, integers beyond 64 bits, out-of-range exponents, a 1 MiB
// string, a 1 MiB plain line, and NUL bytes.
void hostile_status_lines() {
  const std::string p(kStatusPrefix);
  const std::size_t deep = 1000000;
  const std::size_t mib = 1 << 20;
  out_line(p + std::string(deep, '['));                                // unclosed, deep
  out_line(p + std::string(deep, '[') + std::string(deep, ']'));       // valid, deep
  std::string objects;
  for (std::size_t i = 0; i < deep / 4; ++i) objects += "{\"a\":";
  out_line(p + objects);                                               // unclosed objects, deep
  out_line(p + "{\"tunnelCount\":1" + std::string(400, '0') + "}");    // integer far beyond 64 bits
  out_line(p + "{\"tunnelCount\":18446744073709551616}");              // 2^64
  out_line(p + "{\"tunnelCount\":1e999999,\"registered\":true}");      // huge exponent
  out_line(p + "{\"tunnelCount\":-0.0e-999999}");
  out_line(p + "{\"agentVersion\":\"" + std::string(mib, 'v') + "\",\"registered\":true}");  // 1 MiB, valid
  out_line(std::string(mib, 'z'));                                     // 1 MiB ordinary line
  using namespace std::string_literals;
  // The s suffix makes std::string literals, which keep the embedded NUL; a plain literal would
  // stop at it.
  out_line(p + "{\"registered\":true}\0{}"s);                          // NUL after the value
  out_line(p + "{\"agentVersion\":\"a\0b\"}"s);                        // raw NUL inside a string
  out_line(p + "\0"s);
}

// Returns the exit code for main to hand to finish. Scenarios that keep serving never return: they
// end in idle_forever or an endless loop, and the process is then ended by the input watcher, the
// exit timer or a signal.
int run_scenario(const std::string& scenario, Run& run) {
  // Its meaning depends on the scenario: the delay before the address (2000 ms when 0), the wait
  // before exit code 3, the steady period (100 ms when 0) and the status-cycle pause (1000 ms when
  // 0).
  const std::uint64_t delay = env_number("ZB_DEMO_DELAY_MS", 0);
  const std::string normal_status = status_json(true, true, 3);

  // These three scenarios end before any panel server or input watcher starts.
  if (scenario == "stderr35") {
    for (int i = 1; i <= 35; ++i) err_line("demo agent error line " + std::to_string(i));
    return 1;
  }
  if (scenario == "stderr-flood") {
    const std::uint64_t lines = env_number("ZB_DEMO_LINES", 1000000);
    const std::uint64_t bytes = env_number("ZB_DEMO_LINE_BYTES", 100);
    std::string batch;
    char head[40];
    for (std::uint64_t i = 1; i <= lines; ++i) {
      const int n = std::snprintf(head, sizeof head, "stderr flood %09llu ", static_cast<unsigned long long>(i));
      // The numbered head is cut to the line length and the rest is padded with x, so each line is
      // exactly bytes long plus the newline. Example: bytes 100 gives the 23-byte head and 77 x.
      // Output goes out in batches of about 1 MiB.
      const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), bytes);
      batch.append(head, keep);
      batch.append(bytes - keep, 'x');
      batch += '\n';
      if (batch.size() >= (1 << 20)) {
        host::write_stderr(batch);
        batch.clear();
      }
    }
    host::write_stderr(batch);
    return 1;
  }
  if (scenario == "exit0-before-address") {
    out_line("Agent 正在启动…");
    return 0;
  }
  // upgrade_self never returns; a process already running from the target path continues as in
  // normal.
  if (scenario == "upgrade-once" && !running_as_upgrade_target(run)) upgrade_self(run);

  const auto port = start_panel_server();
  if (!port) {
    err_line("demo agent: cannot listen on 127.0.0.1: " + host::last_error_text());
    return 1;
  }
  run.address = "http://127.0.0.1:" + std::to_string(*port) + "/";
  const bool ignore_stdin = scenario == "ignore-stdin";
  // Only ignore-stdin refuses SIGTERM (a no-op on Windows), and its input watcher ends without
  // exiting, so the process outlives its input.
  if (ignore_stdin) host::refuse_termination();
  watch_stdin(ignore_stdin, env_number("ZB_DEMO_LINGER_MS", 0));

  if (scenario == "normal" || scenario == "upgrade-once" || scenario == "ignore-stdin") {
    status_line(normal_status);
    address_line(run);
  } else if (scenario == "late-address") {
    status_line(normal_status);
    out_line("正在连接服务器…");
    sleep_ms(delay == 0 ? 2000 : delay);
    address_line(run);
  } else if (scenario == "bad-then-good") {
    status_line(normal_status);
    out_line("控制面板: http://exa mple.com/");
    address_line(run);
  } else if (scenario == "no-address") {
    status_line(normal_status);
    out_line("正在连接服务器…");
  } else if (scenario == "exit3-after-address") {
    err_line("demo agent: 连接服务器失败");
    err_line("demo agent: frpc 配置无效");
    err_line("demo agent: 即将以代码 3 退出");
    status_line(normal_status);
    address_line(run);
    sleep_ms(delay);
    return 3;
  } else if (scenario == "flood") {
    status_line(normal_status);
    address_line(run);
    const std::uint64_t lines = env_number("ZB_DEMO_LINES", 1000000);
    const std::uint64_t bytes = env_number("ZB_DEMO_LINE_BYTES", 100);
    std::string batch;
    batch.reserve(1 << 20);
    char head[32];
    for (std::uint64_t i = 0; i < lines; ++i) {
      // The head "flood %09llu " is 16 bytes; bytes 100 gives the head plus 84 x.
      const int n = std::snprintf(head, sizeof head, "flood %09llu ", static_cast<unsigned long long>(i));
      const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), bytes);
      batch.append(head, keep);
      batch.append(bytes - keep, 'x');
      batch += '\n';
      // Flushed under the stdout lock, so lines from other threads fall between batches and never
      // inside one. The threshold keeps the batch within the 1 MiB reserved.
      if (batch.size() >= (1 << 20) - bytes - 64) {
        std::lock_guard lock(g_out_mutex);
        host::write_stdout(batch);
        batch.clear();
      }
    }
    std::lock_guard lock(g_out_mutex);
    host::write_stdout(batch);
  } else if (scenario == "status-flood") {
    address_line(run);
    const std::uint64_t lines = env_number("ZB_DEMO_LINES", 10000);
    for (std::uint64_t i = 0; i < lines; ++i) status_line(status_json(true, i % 2 == 0, i));
    out_line("status flood done");
  } else if (scenario == "invalid-utf8") {
    status_line(normal_status);
    address_line(run);
    err_line("demo agent: bad bytes follow \xC0\x80\xFF");
    err_line("demo agent: a good error line");
    out_line("bad bytes here: \xFF\xFE end");
    out_line("this line comes after the invalid one");
  } else if (scenario == "hostile-status") {
    hostile_status_lines();
    status_line(normal_status);
    address_line(run);
  } else if (scenario == "close-stdout" || scenario == "close-stdout-early") {
    status_line(normal_status);
    // close-stdout-early closes output before the address line and close-stdout after it; closing
    // under the lock keeps a line from being cut.
    if (scenario == "close-stdout") address_line(run);
    {
      std::lock_guard lock(g_out_mutex);
      host::close_stdout();
    }
    idle_forever();  // the input watcher ends the process, after the linger
  } else if (scenario == "steady") {
    status_line(normal_status);
    address_line(run);
    // Forever, once per period: a status line with an alternating running flag and a tunnel count
    // cycling 0 to 7, plus one stdout line and one stderr line.
    const std::uint64_t period = delay == 0 ? 100 : delay;
    for (std::uint64_t i = 0;; ++i) {
      sleep_ms(period);
      status_line(status_json(true, i % 2 == 0, i % 8));
      out_line("steady log line " + std::to_string(i) + " frpc: proxy [web] heartbeat ok");
      err_line("steady error line " + std::to_string(i));
    }
  } else if (scenario == "status-cycle") {
    status_line(normal_status);
    address_line(run);
    sleep_ms(delay == 0 ? 1000 : delay);
    status_line(status_json(true, false, 3));
  } else {
    err_line("demo agent: unknown ZB_DEMO_SCENARIO: " + scenario);
    return 2;
  }
  idle_forever();
}

}  // namespace

// Checks the exact command line and the configuration file, exiting with 2 if either fails, then
// waits for an optional go file and runs the scenario.
int main(int argc, char** argv) {
  host::init();
  // Written before the command line is checked, so even a refused launch is recorded.
  if (const auto log = host::env("ZB_DEMO_LAUNCH_LOG"); log && !log->empty())
    host::append_to_file(log->c_str(), host::launch_report(argc, argv));
  const std::vector<std::string> args = host::arguments(argc, argv);
  // Eight arguments in this order. nullptr marks a value slot that may hold anything but an empty
  // string: the configuration path and the upgrade target.
  const char* expected[] = {"--config", nullptr, "--gui", "--gui-no-browser", "--stdout-status",
                            "--watch-stdin-close", "--upgrade-target", nullptr};
  bool ok = args.size() == 8;
  for (std::size_t i = 0; ok && i < args.size(); ++i) {
    const char* want = expected[i];
    ok = want == nullptr ? !args[i].empty() : args[i] == want;
  }
  if (!ok) {
    std::string got;
    for (const auto& arg : args) got += " [" + arg + "]";
    err_line("demo agent: unexpected command line:" + got);
    err_line("usage: zelbarion-agent.exe --config <path> --gui --gui-no-browser --stdout-status "
             "--watch-stdin-close --upgrade-target <path>");
    return 2;
  }
  Run run{from_utf8(args[1]), from_utf8(args[7]), {}};
  std::error_code ec;
  if (!fs::exists(run.config, ec)) {
    err_line("demo agent: configuration file missing: " + to_utf8(run.config));
    return 2;
  }
  // A test that must measure the shell before the scenario starts holds it back with a file of its choosing.
  if (const auto go = host::env("ZB_DEMO_GO_FILE"); go && !go->empty()) {
    // At most 600 polls 50 ms apart, about 30 s; after that the scenario starts without the file.
    for (int i = 0; i < 600 && !fs::exists(from_utf8(*go), ec); ++i) sleep_ms(50);
  }
  const auto scenario = host::env("ZB_DEMO_SCENARIO");
  const int code = run_scenario(scenario && !scenario->empty() ? *scenario : "normal", run);
  finish(code);
}
