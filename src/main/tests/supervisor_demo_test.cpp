// The supervisor against the demo agent, a real zelbarion-agent.exe, on every platform: where it is found, how it is
// started, what it is given, and how each of its ends is handled.
#include <gtest/gtest.h>

#include "agent_rig.hpp"
#include "app-config.hpp"

namespace shell {
namespace {

using namespace testing;

// What the agent reports of its own start: the command line and working folder it was given.
struct LaunchLog {
  fs::path file;
  explicit LaunchLog(const fs::path& at) : file(at) { testsupport::set_env("ZB_DEMO_LAUNCH_LOG", file.string()); }
  ~LaunchLog() { testsupport::set_env("ZB_DEMO_LAUNCH_LOG", std::nullopt); }
  std::string text() const { return read_file(file); }
};

// A path as a Windows command line carries it: in quotes when it holds a blank (the test's paths hold no quote).
[[maybe_unused]] std::string windows_quoted(const fs::path& path) {
  const std::string text = path.string();
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

std::string expected_launch(const fs::path& agent, const fs::path& data) {
  const fs::path config = data / "config.json";
  const fs::path upgrade = data / "bin" / "zelbarion-agent.exe";
#ifdef _WIN32
  return "cmdline: " + windows_quoted(agent) + " --config " + windows_quoted(config) +
         " --gui --gui-no-browser --stdout-status --watch-stdin-close --upgrade-target " + windows_quoted(upgrade) +
         "\ncwd: " + data.string() + "\nconsole: yes\nconsole window: no\n";
#else
  return "arg: " + agent.string() + "\narg: --config\narg: " + config.string() +
         "\narg: --gui\narg: --gui-no-browser\narg: --stdout-status\narg: --watch-stdin-close\narg: --upgrade-target"
         "\narg: " + upgrade.string() + "\ncwd: " + data.string() + "\n";
#endif
}

TEST(Launch, CommandLineWorkingFolderAndConfigurationInEveryFolderName) {
  REQUIRE_DEMO_AGENT();
  for (const std::string prefix : {"zb-sup", "zb sup", "zb sup 数据 ü"}) {
    SCOPED_TRACE(prefix);
    DemoRig rig("normal", prefix);
    LaunchLog launch(rig.root / "launch.txt");
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
    EXPECT_EQ(launch.text(), expected_launch(rig.agent(), rig.data_dir));
    EXPECT_EQ(read_file(rig.data_dir / "config.json"), default_config_text(server_host()));
    EXPECT_FALSE(rig.dialog());
  }
}

TEST(Launch, AnExistingConfigurationIsKept) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("normal");
  rig.start([&](fw::fake::FakeBackend& backend) {
    const fs::path data = backend.data_home_path / config::identifier;
    fs::create_directories(data);
    std::ofstream(data / "config.json", std::ios::binary) << "{\"serverUrl\": \"mine\"}";
  });
  ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
  EXPECT_EQ(read_file(rig.data_dir / "config.json"), "{\"serverUrl\": \"mine\"}");
}

TEST(Launch, TheAgentIsFoundInResourcesAndTheUpgradedCopyFirst) {
  REQUIRE_DEMO_AGENT();
  {
    DemoRig rig("normal");
    const fs::path nested = rig.resource_dir / "resources" / "zelbarion-agent.exe";
    fs::create_directories(nested.parent_path());
    fs::rename(rig.agent(), nested);
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
    EXPECT_TRUE(fs::equivalent(rig.running_exe(), nested));
  }
  {
    DemoRig rig("normal");
    rig.start([&](fw::fake::FakeBackend& backend) {
      const fs::path bin = backend.data_home_path / config::identifier / "bin";
      fs::create_directories(bin);
      fs::copy_file(rig.agent(), bin / "zelbarion-agent.exe");
    });
    ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
    EXPECT_TRUE(fs::equivalent(rig.running_exe(), rig.upgrade_target()));
  }
}

TEST(DemoAgent, NormalRunThenStopEndsTheShell) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("normal");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
  EXPECT_TRUE(rig.navigated()->starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(rig.logged("tooltip main-tray Zelbarion FRP — 已登录，frpc 运行中（隧道 3）"));
  EXPECT_TRUE(rig.app().state<AgentStatusState>().status.lock()->agent_version.has_value());
  const auto started = std::chrono::steady_clock::now();
  rig.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "it ends when its input closes";
  EXPECT_TRUE(eventually([&] { return rig.logged("exit 0"); }));
  EXPECT_FALSE(rig.dialog());

  // The log is the same bytes on every platform: UTF-8 lines, each ended by one line feed.
  const std::string text = rig.capture->text();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("[agent] AGENT_STATUS: {\"agentVersion\":\"0.9.1-demo\",\"registered\":true,\"frpcRunning\":true,"
                      "\"tunnelCount\":3}\n"),
            std::string::npos);
  EXPECT_NE(text.find("[agent] 控制面板: " + *rig.navigated() + "\n"), std::string::npos);
  EXPECT_NE(text.find("[desktop] 面板 URL: " + *rig.navigated() + "\n"), std::string::npos);
}

TEST(DemoAgent, ExitZeroAfterTheAddressEndsTheShell) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("normal");
  testsupport::set_env("ZB_DEMO_EXIT_AFTER_MS", "300");
  rig.start();
  const bool ended = eventually([&] { return rig.logged("exit 0"); });
  testsupport::set_env("ZB_DEMO_EXIT_AFTER_MS", std::nullopt);
  ASSERT_TRUE(ended) << rig.seen();
  EXPECT_TRUE(rig.navigated().has_value());
  EXPECT_FALSE(rig.dialog());
}

TEST(DemoAgent, UpgradeRestartRunsTheCopyInBin) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("upgrade-once");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
  EXPECT_TRUE(rig.capture->has_line("[desktop] Agent 升级完成，重新启动新版本"));
  EXPECT_TRUE(fs::exists(rig.upgrade_target()));
  EXPECT_EQ(rig.running_exe(), rig.upgrade_target());
  EXPECT_EQ(rig.stage_texts(), 2);
  EXPECT_FALSE(rig.dialog());
}

TEST(DemoAgent, FailuresShowTheErrorLines) {
  REQUIRE_DEMO_AGENT();
  struct Case {
    const char* scenario;
    std::string dialog;
    bool after_address;
  };
  std::string last30 = "Agent 启动失败：demo agent error line 6";
  for (int i = 7; i <= 35; ++i) last30 += "\ndemo agent error line " + std::to_string(i);
  const std::vector<Case> cases = {
      {"exit3-after-address",
       "Agent 启动失败：demo agent: 连接服务器失败\ndemo agent: frpc 配置无效\ndemo agent: 即将以代码 3 退出", true},
      {"exit0-before-address", "Agent 启动失败：Agent 进程已退出，请重新打开应用。", false},
      {"stderr35", last30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    DemoRig rig(c.scenario);
    rig.start();
    ASSERT_TRUE(rig.wait_dialog());
    EXPECT_EQ(*rig.dialog(), c.dialog);
    EXPECT_EQ(rig.navigated().has_value(), c.after_address);
    EXPECT_EQ(rig.capture->has_line("[desktop] Agent 异常退出，保留窗口显示错误"), c.after_address);
    EXPECT_FALSE(rig.logged("exit 0"));
  }
}

TEST(DemoAgent, NoAddressIsKilledAtTheDeadline) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("no-address");
  const auto saved = supervisor_timing().address_deadline;
  supervisor_timing().address_deadline = 700ms;
  const auto started = std::chrono::steady_clock::now();
  rig.start();
  const bool shown = rig.wait_dialog(20s);
  supervisor_timing().address_deadline = saved;
  ASSERT_TRUE(shown);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：Agent 进程已退出，请重新打开应用。");
  EXPECT_FALSE(rig.navigated());
}

TEST(DemoAgent, HostileStatusLinesAreSurvived) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("hostile-status");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); }, 30s));
  EXPECT_TRUE(rig.logged("tooltip main-tray Zelbarion FRP — 已登录，frpc 运行中（隧道 3）"));
  EXPECT_FALSE(rig.dialog());
}

TEST(DemoAgent, AnAgentThatIgnoresItsInputIsKilledOnStop) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("ignore-stdin");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
  const auto started = std::chrono::steady_clock::now();
  rig.stop();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 3600ms);
  EXPECT_TRUE(eventually([&] { return rig.logged("exit 0"); }));
}


TEST(DemoAgent, QuitStopsAnAgentThatIgnoresItsClosedInput) {
  REQUIRE_DEMO_AGENT();
  DemoRig rig("ignore-stdin");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.navigated().has_value(); })) << rig.seen();
  const std::uint32_t pid = rig.app().state<AgentProcess>().child.lock()->value().process.id();
  ASSERT_FALSE(testsupport::process_image(pid).empty());
  handle_menu_event(rig.app(), fw::MenuEvent{"quit"});
  EXPECT_TRUE(rig.logged("exit 0"));
  EXPECT_FALSE(rig.has_child());
  EXPECT_TRUE(eventually([&] { return testsupport::process_image(pid).empty(); }, 5s)) << "the agent runs on";
}

}  // namespace
}  // namespace shell
