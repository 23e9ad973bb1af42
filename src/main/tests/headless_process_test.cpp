// The whole shell as a process (the headless shell: real start-up and supervisor on the fake backend) with the demo
// agent: what it writes to its standard output, byte for byte, and how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app-config.hpp"
#include "host.hpp"
#include "platform.hpp"
#include "process_io.hpp"
#include "process_wait.hpp"
#include "temp_dir.hpp"

#ifndef ZB_HEADLESS_SHELL
#error "ZB_HEADLESS_SHELL must name the headless shell"
#endif

namespace {

namespace fs = std::filesystem;

struct Ended {
  std::optional<std::uint32_t> status;
  std::string out;
};

Ended run_headless(const fs::path& work, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {ZB_DEMO_AGENT, work.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  testsupport::set_env("ZB_DEMO_EXIT_AFTER_MS", "300");
  osproc::Child child = testsupport::spawn_ok(osproc::SpawnRequest{ZB_HEADLESS_SHELL, args, {}});
  testsupport::set_env("ZB_DEMO_EXIT_AFTER_MS", std::nullopt);
  if (!child.process.valid()) return {};
  Ended ended;
  // A line feed in front, so that every line can be looked for as "\n<line>\n".
  ended.out = "\n" + testsupport::read_all(*child.stdout_pipe);
  ended.status = testsupport::wait_at_most(child.process, std::chrono::seconds(30));
  return ended;
}

// Every line the shell wrote, each ended by exactly one line feed, with no carriage return anywhere.
void expect_plain_lines(const std::string& out) {
  EXPECT_EQ(out.find('\r'), std::string::npos);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find("\n\n\n"), std::string::npos);
}

TEST(HeadlessShell, TheAgentsNormalEndEndsTheShellWithItsLogAsPlainLines) {
  testsupport::TempDir work("zb-headless");
  const Ended ended = run_headless(work.path);
  EXPECT_EQ(ended.status, std::optional<std::uint32_t>(0));
  expect_plain_lines(ended.out);
  EXPECT_NE(ended.out.find("\n[agent] AGENT_STATUS: {\"agentVersion\":\"0.9.1-demo\",\"registered\":true,"
                           "\"frpcRunning\":true,\"tunnelCount\":3}\n"),
            std::string::npos)
      << ended.out;
  EXPECT_NE(ended.out.find("\n[agent] 控制面板: http://127.0.0.1:"), std::string::npos);
  EXPECT_NE(ended.out.find("\n[desktop] 导航到控制面板...\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(work.path / "data" / config::identifier / "config.json"));
}

// The platform's own application-data folder: the roaming one on Windows, the XDG data folder on Linux (pointed
// into the test's folder here, so the user's own stays untouched).
TEST(HeadlessShell, ThePlatformsDataFolderHoldsTheConfigurationAndIsTheAgentsWorkingFolder) {
  testsupport::TempDir work("zb-headless");
  testsupport::set_env("XDG_DATA_HOME", (work.path / "xdg").string());
  auto home = fw::platform::data_home();
  ASSERT_TRUE(home) << home.error().message;
  const fs::path data = home.value() / config::identifier;
  if (fs::exists(data)) {
    testsupport::set_env("XDG_DATA_HOME", std::nullopt);
    GTEST_SKIP() << data << " exists already: the user's own is never touched";
  }
  const fs::path launch = work.path / "launch.txt";
  testsupport::set_env("ZB_DEMO_LAUNCH_LOG", launch.string());
  const Ended ended = run_headless(work.path, {"--platform-data"});
  testsupport::set_env("ZB_DEMO_LAUNCH_LOG", std::nullopt);
  testsupport::set_env("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(ended.status, std::optional<std::uint32_t>(0)) << ended.out;
  expect_plain_lines(ended.out);
  std::string config, report;
  {
    std::ifstream c(data / "config.json", std::ios::binary), r(launch, std::ios::binary);
    config.assign(std::istreambuf_iterator<char>(c), {});
    report.assign(std::istreambuf_iterator<char>(r), {});
  }
  std::error_code ec;
  fs::remove_all(data, ec);
  EXPECT_NE(config.find("\"serverUrl\": \"https://"), std::string::npos);
  EXPECT_NE(report.find("cwd: " + data.string() + "\n"), std::string::npos) << report;
}

}  // namespace
