#pragma once
// The supervisor against real child processes, on an application built on the fake backend (the setup hook starts
// the supervisor): a temporary home with the resource folder, the data home and the captured log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "host.hpp"
#include "shell_fixture.hpp"
#include "supervisor_steps.hpp"
#include "temp_dir.hpp"

namespace shell::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Log lines go to standard output; the test reads them from a file in its place.
class StdoutCapture {
 public:
  explicit StdoutCapture(fs::path file) : file_(std::move(file)), redirect_(std::in_place, file_) {}
  // Whatever else was printed meanwhile (the test framework's failure reports) is handed on.
  ~StdoutCapture() {
    redirect_.reset();
    std::istringstream all(text());
    for (std::string line; std::getline(all, line);)
      if (!line.starts_with("[agent] ") && !line.starts_with("[desktop] ")) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  std::string text() const { return read_file(file_); }
  bool has_line(const std::string& line) const {
    const std::string all = "\n" + text();
    return all.find("\n" + line + "\n") != std::string::npos;
  }

 private:
  fs::path file_;
  std::optional<testsupport::StdoutRedirect> redirect_;
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

inline const char* kErrorDialog = "dialog error Zelbarion FRP\n";

// A temporary home for one test: the resource folder with the agent, the data home, the captured log.
struct AgentRig {
  testsupport::TempDir temp;
  fs::path root;
  fs::path resource_dir;
  fs::path data_dir;  // the application-data folder the shell derives
  std::optional<StdoutCapture> capture;
  testing::BuiltShell shell;

  explicit AgentRig(const std::string& prefix = "zb-sup") : temp(prefix), root(temp.path) {
    resource_dir = root / "app";
    fs::create_directories(resource_dir);
  }
  ~AgentRig() {
    stop();
    capture.reset();
  }
  fs::path agent() const { return resource_dir / "zelbarion-agent.exe"; }
  fs::path upgrade_target() const { return data_dir / "bin" / "zelbarion-agent.exe"; }

  void start(std::function<void(fw::fake::FakeBackend&)> prepare = {}) {
    capture.emplace(root / "stdout.log");
    shell = build_shell({"zelbarion-agent-desktop"}, [&](fw::fake::FakeBackend& backend) {
      backend.data_home_path = root / "data";
      backend.exe_path = resource_dir / "zelbarion-agent-desktop";
      if (prepare) prepare(backend);
    });
    ASSERT_TRUE(shell.app);
    if (auto dir = shell.handle().app_data_dir()) data_dir = dir.value();
  }
  fw::AppHandle app() const { return shell.handle(); }
  std::vector<std::string> log() const { return shell.backend->log(); }
  // What the backend saw, for a failure's message.
  std::string seen() const {
    std::string all = "\nthe backend saw:";
    for (const auto& entry : log()) all += "\n  " + entry;
    return all;
  }
  bool logged(const std::string& entry) const { return shell.backend->logged(entry); }
  // Page scripts reach the backend inside a block of their own.
  static bool is_stage_text(const std::string& entry) {
    return entry.starts_with("eval main ") && entry.find(stage_text_script()) != std::string::npos;
  }
  long stage_texts() const {
    const auto all = log();
    return std::count_if(all.begin(), all.end(), is_stage_text);
  }
  std::optional<std::string> dialog() const {
    for (const auto& entry : log())
      if (entry.starts_with(kErrorDialog)) return entry.substr(std::string(kErrorDialog).size());
    return std::nullopt;
  }
  bool wait_dialog(std::chrono::milliseconds limit = 10s) const {
    return eventually([&] { return dialog().has_value(); }, limit);
  }
  bool has_child() const { return app().state<AgentProcess>().child.lock()->has_value(); }
  // Takes the agent out and stops it, as quitting does; a poisoned lock skips the stop.
  void stop() {
    if (!shell.app) return;
    std::optional<osproc::Child> child;
    if (auto held = app().state<AgentProcess>().child.try_lock_unpoisoned()) child = std::exchange(**held, std::nullopt);
    if (child) stop_agent(*child);
  }
};

// The same against the demo agent, one scenario at a time. The build names it; else it is looked for where the
// build puts it, next to this program's folder.
inline fs::path demo_agent_path() {
#ifdef ZB_DEMO_AGENT
  return ZB_DEMO_AGENT;
#else
  return fs::path("demo-agent") / "zelbarion-agent.exe";
#endif
}

#define REQUIRE_DEMO_AGENT()                                                              \
  if (!fs::exists(demo_agent_path())) GTEST_SKIP() << "no demo agent at " << demo_agent_path()

struct DemoRig : AgentRig {
  explicit DemoRig(const char* scenario, const std::string& prefix = "zb-sup") : AgentRig(prefix) {
    fs::copy_file(demo_agent_path(), agent());
    testsupport::set_env("ZB_DEMO_SCENARIO", scenario);
  }
  ~DemoRig() { testsupport::set_env("ZB_DEMO_SCENARIO", std::nullopt); }
  std::optional<std::string> navigated() const {
    for (const auto& entry : log())
      if (entry.starts_with("navigate main ")) return entry.substr(14);
    return std::nullopt;
  }
  fs::path running_exe() const {
    auto stored = app().state<AgentProcess>().child.lock();
    if (!stored->has_value()) return {};
    return testsupport::process_image((*stored)->process.id());
  }
};

}  // namespace shell::testing
