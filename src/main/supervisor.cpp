#include "supervisor.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>
#include <variant>

#include "assets.hpp"
#include "image.hpp"
#include "linereader/linereader.hpp"
#include "shell.hpp"
#include "urlparse/urlparse.hpp"

namespace shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A failure no step can recover from ends only the thread that meets it; the shell keeps running.
void report_internal_error(const char* thread, const char* what) {
  std::fprintf(stderr, "[desktop] internal error, %s thread ends: %s\n", thread, what);
  std::fflush(stderr);
}

template <class Body>
void guarded(const char* thread, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    report_internal_error(thread, e.what());
  } catch (...) {
    report_internal_error(thread, "unknown failure");
  }
}

// Before acceptance only. A poisoned lock skips the kill; the child stays stored for the end of the run.
void kill_agent(const fw::AppHandle& app) {
  auto guard = app.state<AgentProcess>().child.try_lock_unpoisoned();
  if (!guard) return;
  if (auto& child = **guard) (void)osproc::terminate(child->process);
}

struct RunStart {
  osproc::Pipe out;
  osproc::Pipe err;
};

// The launch of one run: the stored child's output and error pipes, or how supervise_agent ends (nothing: success).
std::variant<RunStart, std::optional<std::string>> launch_agent(const fw::AppHandle& app) {
  using Done = std::optional<std::string>;

  auto upgrade = upgrade_agent_path(app);
  auto resource_dir = app.resource_dir();
  if (!resource_dir) {
    show_startup_error(app, resource_dir.error().message);
    return Done{};
  }
  const fs::path resource = resource_candidate(resource_dir.value());
  const fs::path resources = resources_candidate(resource_dir.value());
  auto executable =
      choose_agent_executable(upgrade ? std::optional<fs::path>(upgrade.value()) : std::nullopt, resource, resources);
  if (!executable) {
    show_startup_error(app, not_found_text(resource, resources));
    return Done{};
  }

  if (auto main = get_main_window(app)) (void)main->webview.eval(stage_text_script());

  auto data_dir = app.app_data_dir();
  if (!data_dir) return Done{data_dir.error().message};
  if (auto failed = create_app_data_dir(data_dir.value())) return Done{*failed};

  const fs::path config = config_path_in(data_dir.value());
  if (auto failed = write_config_if_missing(config, default_config_text(server_host()))) return Done{*failed};

  auto upgrade_target = upgrade_agent_path(app);
  if (!upgrade_target) return Done{upgrade_target.error().message};

  auto spawned = osproc::spawn(
      osproc::SpawnRequest{*executable, agent_arguments(config, upgrade_target.value()), working_dir_for(config)});
  if (auto* error = std::get_if<osproc::Error>(&spawned)) {
    show_startup_error(app, start_failure_text(*executable, *error));
    return Done{};
  }
  osproc::Child child = std::move(std::get<osproc::Child>(spawned));

  // Dropping the child on these paths releases its handles and leaves the process running.
  if (!child.stdout_pipe) return Done{"无法读取 Agent 输出"};
  if (!child.stderr_pipe) return Done{"无法读取 Agent 错误输出"};
  RunStart start{std::move(*child.stdout_pipe), std::move(*child.stderr_pipe)};
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();

  {
    auto stored = app.state<AgentProcess>().child.lock();
    *stored = std::move(child);  // an older handle is released, its process left alone
  }
  return start;
}

// Takes one line of the agent's output; `accepted` turns true at the first panel address that parses.
void handle_agent_line(const fw::AppHandle& app, const std::string& line, bool& accepted) {
  log_line("[agent] " + line);

  if (auto status = read_status_line(line)) {
    apply_agent_status(app, *status);
    return;
  }
  if (accepted) return;

  auto address = find_panel_address(line);
  if (!address) return;
  log_line("[desktop] 面板 URL: " + std::string(*address));
  auto parsed = urlparse::parse(*address);
  if (auto* error = std::get_if<urlparse::Error>(&parsed)) {
    log_line("[desktop] URL 解析失败: " + error->description);
    return;
  }
  accepted = true;

  auto main = get_main_window(app);
  if (!main) {
    log_line("[desktop] 找不到 main 窗口");
    return;
  }
  log_line("[desktop] 导航到控制面板...");
  fw::Status sent = main->webview.navigate(std::get<urlparse::Url>(parsed).href());
  if (!sent) {
    log_line("[desktop] 导航失败: " + sent.error().message);
    show_startup_error(app, "无法打开控制面板：" + sent.error().message);
  } else {
    log_line("[desktop] 导航已提交");
  }
}

// Reads until the output ends or, before acceptance, the deadline passes (then the agent is killed).
// Returns whether a panel address was accepted.
bool read_agent_output(const fw::AppHandle& app, channel::Receiver<std::string>& lines) {
  const auto deadline = Clock::now() + supervisor_timing().address_deadline;
  bool accepted = false;
  for (;;) {
    std::string line;
    if (accepted) {
      auto next = lines.recv();
      if (!next) break;
      line = std::move(*next);
    } else {
      // Checked before taking a line, so a flood of lines cannot outrun the deadline.
      if (Clock::now() >= deadline) {
        kill_agent(app);
        break;
      }
      auto next = lines.recv_until(deadline);
      if (std::holds_alternative<channel::Timeout>(next)) {
        kill_agent(app);
        break;
      }
      if (std::holds_alternative<channel::Closed>(next)) break;
      line = std::move(std::get<std::string>(next));
    }
    handle_agent_line(app, line, accepted);
  }
  return accepted;
}

// Takes the child out, closes its input and waits for it after the lock is released.
std::optional<std::uint32_t> finish_agent(const fw::AppHandle& app) {
  std::optional<osproc::Child> child;
  {
    auto stored = app.state<AgentProcess>().child.lock();
    child = std::exchange(*stored, std::nullopt);
  }
  if (!child) return std::nullopt;
  child->stdin_pipe.reset();
  return osproc::wait(child->process);
}

}  // namespace

SupervisorTiming& supervisor_timing() {
  static SupervisorTiming timing;
  return timing;
}

fw::Result<fs::path> upgrade_agent_path(const fw::AppHandle& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return data_dir.error();
  return upgrade_path_in(data_dir.value());
}

void collect_agent_stderr(std::shared_ptr<AgentErrorLines> lines, osproc::Pipe pipe) {
  guarded("agent error reader", [&] {
    (void)linereader::read_lines([&](std::span<char> buffer) { return pipe.read(buffer); },
                                 [&](std::string&& line) {
                                   if (!linereader::is_valid_utf8(line)) return;
                                   auto kept = lines->lines.lock();
                                   append_error_line(*kept, std::move(line));
                                 });
  });
  pipe.close();
  mark_error_output_ended(*lines);
}

void forward_agent_stdout(channel::Sender<std::string> lines, osproc::Pipe pipe) {
  guarded("agent output reader", [&] {
    (void)linereader::read_lines([&](std::span<char> buffer) { return pipe.read(buffer); },
                                 [&](std::string&& line) {
                                   if (!linereader::is_valid_utf8(line)) return false;
                                   return lines.send(std::move(line));
                                 });
  });
  pipe.close();
  lines.reset();
}

void apply_agent_status(const fw::AppHandle& app, const AgentStatus& status) {
  {
    auto stored = app.state<AgentStatusState>().status.lock();
    *stored = status;
  }
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  (void)tray->set_tooltip(tray_tooltip(status));
  auto decoded = image::decode_png(status.frpc_running ? assets::tray_active_png() : assets::tray_inactive_png());
  if (auto* picture = std::get_if<image::Rgba>(&decoded)) {
    (void)tray->set_icon(fw::Image{picture->width, picture->height, std::move(picture->pixels)});
  }
}

std::optional<std::string> supervise_agent(const fw::AppHandle& app) {
  for (;;) {
    auto launched = launch_agent(app);
    if (auto* done = std::get_if<std::optional<std::string>>(&launched)) return *done;
    auto& start = std::get<RunStart>(launched);

    // A reader that cannot be started ends this thread (std::system_error), leaving the agent stored.
    auto error_lines = std::make_shared<AgentErrorLines>();
    std::thread(collect_agent_stderr, error_lines, std::move(start.err)).detach();
    auto [sender, receiver] = channel::make<std::string>();
    std::thread(forward_agent_stdout, std::move(sender), std::move(start.out)).detach();

    const bool accepted = read_agent_output(app, receiver);
    const std::optional<std::uint32_t> exit_code = finish_agent(app);

    switch (decide_run_end(exit_code, accepted)) {
      case RunEnd::upgrade_restart:
        log_line("[desktop] Agent 升级完成，重新启动新版本");
        continue;  // this run's channel and error lines go with the loop's scope
      case RunEnd::normal_end:
        log_line("[desktop] Agent 已退出，关闭应用");
        app.exit(0);
        return std::nullopt;
      case RunEnd::abnormal_after_address:
        log_line("[desktop] Agent 异常退出，保留窗口显示错误");
        [[fallthrough]];
      case RunEnd::failure_end: {
        // The agent has ended; its error output normally ends with it, unless a process it left behind holds it.
        (void)wait_error_output_ended(*error_lines, std::chrono::seconds(1));
        std::string text;
        {
          auto kept = error_lines->lines.lock();
          text = failure_text(*kept);
        }
        show_startup_error(app, text);
        return std::nullopt;
      }
    }
  }
}

void agent_supervisor_thread(fw::AppHandle app) {
  guarded("agent supervisor", [&] {
    if (auto error = supervise_agent(app)) {
      log_line("[desktop] Agent 启动失败: " + *error);
      show_startup_error(app, *error);
    }
  });
}

void stop_agent(osproc::Child& child) {
  child.stdin_pipe.reset();
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    if (Clock::now() >= deadline) break;
    auto checked = osproc::try_wait(child.process);
    if (auto* code = std::get_if<std::optional<std::uint32_t>>(&checked); code != nullptr && code->has_value()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)osproc::terminate(child.process);
}

}  // namespace shell
