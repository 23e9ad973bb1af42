// The supervisor against real child processes: small shell scripts standing in for the agent, placed where the
// shell looks for it, on an application built on the fake backend (the setup hook starts the supervisor).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "assets.hpp"
#include "image.hpp"
#include "agent_rig.hpp"
#include "supervisor_steps.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms(0755));
}

// Internal errors go to file descriptor 2; the test reads them from a file in its place.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 2);
    ::close(out);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  bool has_line(const std::string& line) const {
    return ("\n" + read_file(file_)).find("\n" + line + "\n") != std::string::npos;
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

TEST(Supervisor, MainRoadStatusAddressAndNormalEnd) {
  AgentRig rig;
  write_script(rig.agent(),
               "printf '%s\\n' \"$@\" > ../args.txt\n"
               "pwd > ../cwd.txt\n"
               "echo 'starting'\n"
               "echo 'AGENT_STATUS: {\"agentVersion\":\"9.1\",\"registered\":true,\"frpcRunning\":true,"
               "\"tunnelCount\":3,\"note\":\"http://status.example/\"}'\n"
               "echo 'AGENT_STATUS:{\"x\":1} http://[::1/ broken'\n"
               "printf 'panel at http://127.0.0.1:4321/ \\r\\n'\n"
               "echo 'later http://127.0.0.1:9/ is not taken'\n"
               "echo 'AGENT_STATUS: {\"registered\":true}'\n"
               "cat > /dev/null\n");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.logged("tooltip main-tray Zelbarion FRP — 已登录，frpc 已停止（隧道 0）"); }));

  const fs::path data = rig.data_dir;
  EXPECT_EQ(read_file(data / "config.json"), default_config_text(server_host()));
  EXPECT_EQ(read_file(data.parent_path() / "args.txt"),
            "--config\n" + (data / "config.json").string() + "\n--gui\n--gui-no-browser\n--stdout-status\n"
            "--watch-stdin-close\n--upgrade-target\n" + rig.upgrade_target().string() + "\n");
  EXPECT_EQ(read_file(data.parent_path() / "cwd.txt"), data.string() + "\n");
  EXPECT_FALSE(fs::exists(data / "bin"));

  const auto log = rig.log();
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  const auto stage = std::find_if(log.begin(), log.end(), AgentRig::is_stage_text) - log.begin();
  const auto tooltip = at("tooltip main-tray Zelbarion FRP — 已登录，frpc 运行中（隧道 3）");
  const auto navigate = at("navigate main http://127.0.0.1:4321/");
  ASSERT_LT(stage, std::ssize(log));
  ASSERT_LT(tooltip, std::ssize(log));
  ASSERT_LT(navigate, std::ssize(log));
  EXPECT_LT(stage, tooltip);
  EXPECT_EQ(log[tooltip + 1], "tray_icon main-tray 32x32");
  EXPECT_LT(tooltip, navigate);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& e) { return e.starts_with("navigate "); }), 1);
  EXPECT_FALSE(rig.dialog());

  const auto& lines = *rig.capture;
  EXPECT_TRUE(lines.has_line("[agent] starting"));
  EXPECT_TRUE(lines.has_line("[desktop] 面板 URL: http://[::1/ broken"));
  EXPECT_TRUE(lines.text().find("\n[desktop] URL 解析失败: ") != std::string::npos);
  EXPECT_TRUE(lines.has_line("[agent] panel at http://127.0.0.1:4321/ "));
  EXPECT_TRUE(lines.has_line("[desktop] 面板 URL: http://127.0.0.1:4321/"));
  EXPECT_TRUE(lines.has_line("[desktop] 导航到控制面板..."));
  EXPECT_TRUE(lines.has_line("[desktop] 导航已提交"));
  EXPECT_FALSE(lines.has_line("[desktop] 面板 URL: http://status.example/\"}"));
  EXPECT_FALSE(lines.has_line("[desktop] 面板 URL: http://127.0.0.1:9/ is not taken"));

  // The last status replaced the first one whole.
  EXPECT_EQ(*rig.app().state<AgentStatusState>().status.lock(), (AgentStatus{std::nullopt, true, false, std::nullopt}));

  // Quitting takes the agent out; the run then ends as a normal end.
  rig.stop();
  ASSERT_TRUE(eventually([&] { return rig.logged("exit 0"); }));
  EXPECT_TRUE(eventually([&] { return rig.capture->has_line("[desktop] Agent 已退出，关闭应用"); }));
}

TEST(Supervisor, ExistingConfigIsLeftAlone) {
  for (const std::string content : {"", "this is not JSON\n"}) {
    SCOPED_TRACE("config: '" + content + "'");
    AgentRig rig;
    write_script(rig.agent(), "exit 0\n");
    const fs::path data = rig.root / "data" / "net.zelbarion.agent";
    fs::create_directories(data);
    std::ofstream(data / "config.json", std::ios::binary) << content;
    rig.start();
    ASSERT_EQ(rig.data_dir, data) << "the identifier of the test context changed";
    ASSERT_TRUE(rig.wait_dialog());
    EXPECT_EQ(read_file(data / "config.json"), content);
  }
}

TEST(Supervisor, EarlyExitZeroIsAFailure) {
  AgentRig rig;
  write_script(rig.agent(), "echo 'no address yet'\nexit 0\n");
  rig.start();
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：Agent 进程已退出，请重新打开应用。");
  EXPECT_FALSE(rig.logged("exit 0"));
  EXPECT_FALSE(rig.has_child());
}

TEST(Supervisor, ExitThreeAfterTheAddressShowsTheLastThirtyErrorLines) {
  AgentRig rig;
  write_script(rig.agent(),
               "echo 'http://127.0.0.1:5/'\n"
               "i=1; while [ $i -le 35 ]; do echo \"err $i\" >&2; [ $i = 20 ] && printf 'bad \\377\\n' >&2;"
               " i=$((i+1)); done\n"
               "exit 3\n");
  rig.start();
  ASSERT_TRUE(rig.wait_dialog());
  std::string expected = "Agent 启动失败：err 6";
  for (int i = 7; i <= 35; ++i) expected += "\nerr " + std::to_string(i);
  EXPECT_EQ(*rig.dialog(), expected);
  EXPECT_TRUE(rig.logged("navigate main http://127.0.0.1:5/"));
  EXPECT_TRUE(rig.capture->has_line("[desktop] Agent 异常退出，保留窗口显示错误"));
  EXPECT_FALSE(rig.logged("exit 0"));
}

TEST(Supervisor, AgentCrashAfterTheAddressIsAFailureNotANormalEnd) {
  AgentRig rig;
  write_script(rig.agent(), "echo 'http://127.0.0.1:5/'\necho 'about to crash' >&2\nkill -SEGV $$\n");
  rig.start();
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：about to crash");
  EXPECT_TRUE(rig.capture->has_line("[desktop] Agent 异常退出，保留窗口显示错误"));
  EXPECT_FALSE(rig.logged("exit 0"));
}

TEST(Supervisor, DeadlineKillsAnAgentThatFloodsWithoutAddress) {
  AgentRig rig;
  const auto saved = supervisor_timing().address_deadline;
  supervisor_timing().address_deadline = 500ms;
  write_script(rig.agent(), "echo 'about to flood' >&2\nwhile :; do echo 'still no address'; done\n");
  const auto started = std::chrono::steady_clock::now();
  rig.start();
  const bool shown = rig.wait_dialog(20s);
  supervisor_timing().address_deadline = saved;
  ASSERT_TRUE(shown);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：about to flood");
  EXPECT_FALSE(rig.has_child());
}

TEST(Supervisor, UpgradeRestartRunsTheCopyInBin) {
  AgentRig rig;
  // The shipped copy installs the "upgraded" one (which reports where it runs from) and asks for a restart.
  write_script(rig.agent(),
               "target=\"$8\"\n"
               "mkdir -p \"$(dirname \"$target\")\"\n"
               "printf '#!/bin/sh\\necho \"$0 $8\" > ../upgraded.txt\\necho http://127.0.0.1:6/\\ncat >/dev/null\\n'"
               " > \"$target\"\n"
               "chmod 755 \"$target\"\n"
               "exit 42\n");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.logged("navigate main http://127.0.0.1:6/"); }));
  EXPECT_TRUE(rig.capture->has_line("[desktop] Agent 升级完成，重新启动新版本"));
  EXPECT_EQ(read_file(rig.data_dir.parent_path() / "upgraded.txt"),
            rig.upgrade_target().string() + " " + rig.upgrade_target().string() + "\n");
  EXPECT_EQ(rig.stage_texts(), 2);
  EXPECT_FALSE(rig.dialog());
  rig.stop();
  EXPECT_TRUE(eventually([&] { return rig.logged("exit 0"); }));
}

TEST(Supervisor, FolderNamedLikeTheAgentCannotBeStarted) {
  AgentRig rig;
  fs::create_directories(rig.agent());
  rig.start();
  ASSERT_TRUE(rig.wait_dialog());
  const std::string prefix = "Agent 启动失败：无法启动 " + osproc::display_path(rig.agent()) + "：";
  EXPECT_TRUE(rig.dialog()->starts_with(prefix)) << *rig.dialog();
  EXPECT_GT(rig.dialog()->size(), prefix.size());
}

TEST(Supervisor, UpgradePathIsPreferredEvenWhenItIsAFolder) {
  AgentRig rig;
  write_script(rig.agent(), "echo http://127.0.0.1:7/\ncat >/dev/null\n");
  rig.start([&](fw::fake::FakeBackend& backend) {
    fs::create_directories(fs::path(backend.data_home_path) / "net.zelbarion.agent" / "bin" / "zelbarion-agent.exe");
  });
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_TRUE(rig.dialog()->starts_with("Agent 启动失败：无法启动 " + rig.upgrade_target().string() + "："));
}

TEST(Supervisor, MissingDataFolderIsAnErrorResultAfterTheStageText) {
  AgentRig rig;
  write_script(rig.agent(), "exit 0\n");
  rig.start([](fw::fake::FakeBackend& backend) { backend.fail("data_home"); });
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：no data folder");
  EXPECT_EQ(rig.stage_texts(), 1);
  EXPECT_TRUE(eventually([&] { return rig.capture->has_line("[desktop] Agent 启动失败: no data folder"); }));
}

TEST(Supervisor, NavigationThatCannotBeDeliveredIsShown) {
  AgentRig rig;
  write_script(rig.agent(), "echo http://127.0.0.1:8/\ncat >/dev/null\n");
  rig.start([](fw::fake::FakeBackend& backend) { backend.fail("post"); });
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_TRUE(rig.dialog()->starts_with("Agent 启动失败：无法打开控制面板：")) << *rig.dialog();
  EXPECT_TRUE(rig.capture->text().find("\n[desktop] 导航失败: ") != std::string::npos);
  EXPECT_TRUE(rig.has_child()) << "the address counts as accepted; the agent keeps running";
}

TEST(Supervisor, ResourceFolderNotAvailableIsShownAndNothingStarts) {
  AgentRig rig;
  write_script(rig.agent(), "touch ../started\ncat >/dev/null\n");
  rig.start([](fw::fake::FakeBackend& backend) { backend.fail("executable_path"); });
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：no executable path");
  EXPECT_EQ(rig.stage_texts(), 0);
  EXPECT_FALSE(rig.has_child());
  EXPECT_FALSE(fs::exists(rig.root / "data")) << "the launch stops before the application-data folder";
  EXPECT_FALSE(fs::exists(rig.root / "data" / "started"));
  // Shown by the launch itself, so not logged as an error result.
  EXPECT_EQ(rig.capture->text().find("[desktop] Agent 启动失败"), std::string::npos);
}

// The window gone before a run: no stage text and no navigation, but the agent runs and its address is accepted.
TEST(Supervisor, WithoutTheWindowTheLaunchGoesOnAndTheAddressCountsAsAccepted) {
  AgentRig rig;
  rig.start();  // no agent yet: the set-up's supervisor shows its not-found error and ends
  ASSERT_TRUE(rig.wait_dialog());
  rig.shell.backend->sink().window("main", fw::WindowEventKind::Destroyed);
  ASSERT_FALSE(get_main_window(rig.app()));
  rig.shell.backend->clear_log();

  // Past the deadline the agent is still there: only an accepted address keeps it from the kill.
  write_script(rig.agent(),
               "echo 'panel http://127.0.0.1:4/'\n"
               "echo 'again http://127.0.0.1:5/'\n"
               "sleep 1.6\n"
               "exit 0\n");
  const auto saved = supervisor_timing().address_deadline;
  supervisor_timing().address_deadline = 1s;
  std::thread supervisor(agent_supervisor_thread, rig.app());
  supervisor.join();
  supervisor_timing().address_deadline = saved;

  EXPECT_EQ(rig.stage_texts(), 0);
  EXPECT_TRUE(fs::exists(rig.data_dir / "config.json")) << "the launch went on";
  const auto& out = *rig.capture;
  EXPECT_TRUE(out.has_line("[desktop] 面板 URL: http://127.0.0.1:4/"));
  EXPECT_TRUE(out.has_line("[desktop] 找不到 main 窗口"));
  EXPECT_FALSE(out.has_line("[desktop] 面板 URL: http://127.0.0.1:5/")) << "no address is looked for after it";
  EXPECT_FALSE(out.has_line("[desktop] 导航到控制面板..."));
  for (const auto& entry : rig.log()) EXPECT_FALSE(entry.starts_with("navigate ")) << entry;
  EXPECT_FALSE(rig.dialog());
  EXPECT_TRUE(rig.logged("exit 0")) << "exit 0 after an accepted address is a normal end";
  EXPECT_TRUE(out.has_line("[desktop] Agent 已退出，关闭应用"));
}

fw::Image tray_picture(std::span<const unsigned char> png) {
  auto decoded = std::get<image::Rgba>(image::decode_png(png));
  return fw::Image{decoded.width, decoded.height, std::move(decoded.pixels)};
}

// A status line whose tray update finds no icon, or cannot set the tooltip or the picture: the status is stored,
// what can be set is set, and the run goes on to the panel address.
TEST(Supervisor, StatusUpdatesSurviveAMissingTrayIconAndFailedSettings) {
  const std::string starting = "Zelbarion FRP — 正在启动…";
  const std::string reported = "Zelbarion FRP — 已登录，frpc 已停止（隧道 2）";
  struct Case {
    const char* fail;
    std::optional<std::string> tooltip;  // what the icon shows afterwards; nothing without an icon
    bool inactive_picture;
  };
  const Case cases[] = {
      {"create_tray", std::nullopt, false},
      {"tray_set_tooltip", starting, true},
      {"tray_set_icon", reported, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    AgentRig rig;
    write_script(rig.agent(),
                 "echo 'AGENT_STATUS: {\"registered\":true,\"frpcRunning\":false,\"tunnelCount\":2}'\n"
                 "echo 'http://127.0.0.1:4/'\n"
                 "cat >/dev/null\n");
    rig.start([&](fw::fake::FakeBackend& backend) { backend.fail(c.fail); });
    ASSERT_TRUE(eventually([&] { return rig.logged("navigate main http://127.0.0.1:4/"); }));
    EXPECT_EQ(*rig.app().state<AgentStatusState>().status.lock(), (AgentStatus{std::nullopt, true, false, 2}));
    auto& backend = *rig.shell.backend;
    if (!c.tooltip) {
      EXPECT_FALSE(rig.app().tray_by_id("main-tray"));
      EXPECT_TRUE(backend.tooltips.empty());
      EXPECT_TRUE(backend.tray_icons.empty());
      for (const auto& entry : rig.log())
        EXPECT_FALSE(entry.starts_with("tooltip ") || entry.starts_with("tray_icon ")) << entry;
    } else {
      EXPECT_EQ(backend.tooltips.at("main-tray"), *c.tooltip);
      const auto expected = tray_picture(c.inactive_picture ? assets::tray_inactive_png() : assets::tray_active_png());
      EXPECT_EQ(backend.tray_icons.at("main-tray").rgba, expected.rgba);
    }
    EXPECT_FALSE(rig.dialog());
  }
}

bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto after_name = text.rfind(')');
  return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] != 'Z';
}

// The deadline passes while another thread's failure has poisoned the AgentProcess lock: the kill is skipped and
// the agent lives on; the end of the run then meets the poisoned lock and ends the supervisor thread.
TEST(Supervisor, DeadlineKillSkipsAPoisonedLock) {
  AgentRig rig;
  StderrCapture errors(rig.root / "stderr.log");
  // cat keeps the output open and ends once its input closes.
  write_script(rig.agent(), "echo $$ > ../agent.pid\necho started\nexec cat\n");
  const auto saved = supervisor_timing().address_deadline;
  supervisor_timing().address_deadline = 2s;
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.capture->has_line("[agent] started"); }));
  try {
    auto held = rig.app().state<AgentProcess>().child.lock();
    ASSERT_TRUE(held->has_value()) << "the agent is stored before its output is read";
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  const bool ended = eventually(
      [&] {
        return errors.has_line(
            "[desktop] internal error, agent supervisor thread ends: lock poisoned by an earlier failure");
      },
      20s);
  supervisor_timing().address_deadline = saved;
  ASSERT_TRUE(ended);
  const pid_t pid = std::stoi(read_file(rig.data_dir.parent_path() / "agent.pid"));
  EXPECT_TRUE(process_running(pid)) << "the agent was killed through a poisoned lock";
  EXPECT_FALSE(rig.dialog());
  ::kill(pid, SIGKILL);
}

// Lines cross read boundaries and batches; every one is relayed once, whole and in order.
TEST(Supervisor, RelaysEveryLineInOrder) {
  AgentRig rig;
  write_script(rig.agent(),
               "i=0; while [ $i -lt 3000 ]; do printf 'line %05d\\r\\n' $i; i=$((i+1)); done\n"
               "head -c 1048576 /dev/zero | tr '\\000' y; echo\n"
               "printf 'cr\\rinside\\n'\n"
               "printf 'http://127.0.0.1:3/\\nlast without line feed'\n"
               "exec >&-\n"
               "cat >/dev/null\n");
  rig.start();
  // The text after the last line feed is a line once the output ends; the run then ends normally.
  ASSERT_TRUE(eventually([&] { return rig.logged("exit 0"); }));
  EXPECT_TRUE(rig.capture->has_line("[agent] last without line feed"));
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "[agent] line %05d\n", i);
    expected += line;
  }
  expected += "[agent] " + std::string(1 << 20, 'y') + "\n[agent] cr\rinside\n[agent] http://127.0.0.1:3/\n";
  const std::string text = rig.capture->text();
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_TRUE(rig.logged("navigate main http://127.0.0.1:3/"));
}

TEST(Supervisor, OutputThatIsNotUtf8EndsTheRunAndTheAgentIsWaitedFor) {
  AgentRig rig;
  write_script(rig.agent(), "printf 'ok\\n\\377\\nnever relayed\\n'\ncat >/dev/null\necho 'input closed' >&2\n");
  rig.start();
  ASSERT_TRUE(rig.wait_dialog());
  EXPECT_EQ(*rig.dialog(), "Agent 启动失败：input closed");
  EXPECT_TRUE(rig.capture->has_line("[agent] ok"));
  EXPECT_FALSE(rig.capture->has_line("[agent] never relayed"));
}

bool process_is_live(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The end of the run waits for an agent whose output has closed; quitting meanwhile must still stop it, also when
// it ignores its closed input.
TEST(Supervisor, AnAgentThatClosedItsOutputIsStillStoppedOnQuit) {
  AgentRig rig;
  const fs::path pid_file = rig.root / "agent.pid";
  write_script(rig.agent(), "echo $$ > '" + pid_file.string() + "'\necho http://127.0.0.1:9/\nexec >&- 2>&-\nexec sleep 30\n");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.logged("navigate main http://127.0.0.1:9/"); }));
  int pid = 0;
  ASSERT_TRUE(eventually([&] { return (std::ifstream(pid_file) >> pid) && pid > 0; }));
  std::this_thread::sleep_for(300ms);  // the run's end is waiting for the agent by now
  ASSERT_TRUE(process_is_live(pid));
  rig.stop();
  EXPECT_TRUE(eventually([&] { return !process_is_live(pid); }, 2s)) << "the agent runs on after the stop";
  EXPECT_TRUE(eventually([&] { return rig.logged("exit 0"); }));
  EXPECT_FALSE(rig.dialog());
}

// A failure no step recovers from ends the supervisor thread only: the shell and the agent keep running.
TEST(Supervisor, PoisonedStatusLockEndsOnlyTheSupervisorThread) {
  AgentRig rig;
  write_script(rig.agent(),
               "sleep 0.3\n"
               "echo 'AGENT_STATUS: {\"registered\":true}'\n"
               "echo http://127.0.0.1:9/\n"
               "cat >/dev/null\n");
  rig.start();
  try {
    auto held = rig.app().state<AgentStatusState>().status.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(eventually([&] { return rig.capture->has_line("[agent] AGENT_STATUS: {\"registered\":true}"); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(rig.capture->has_line("[agent] http://127.0.0.1:9/"));
  EXPECT_FALSE(rig.logged("tooltip main-tray Zelbarion FRP — 已登录，frpc 已停止（隧道 0）"));
  EXPECT_FALSE(rig.dialog());
  EXPECT_TRUE(rig.has_child()) << "the agent stays stored for a stop to take out";
}

TEST(StopAgent, AnAgentThatEndsInTimeIsNotKilled) {
  auto spawned = osproc::spawn(osproc::SpawnRequest{"/bin/sh", {"-c", "cat >/dev/null; exit 7"}, {}});
  auto& child = std::get<osproc::Child>(spawned);
  const auto started = std::chrono::steady_clock::now();
  stop_agent(child);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(osproc::wait(child.process), std::optional<std::uint32_t>(7));
}

TEST(StopAgent, AnAgentThatIgnoresItsInputIsKilledAfterThreeSeconds) {
  auto spawned = osproc::spawn(osproc::SpawnRequest{"/bin/sh", {"-c", "exec sleep 30"}, {}});
  auto& child = std::get<osproc::Child>(spawned);
  const auto started = std::chrono::steady_clock::now();
  stop_agent(child);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 3600ms);
  EXPECT_EQ(osproc::wait(child.process), std::nullopt) << "ended by the kill, so no exit code";
}

}  // namespace
}  // namespace shell
