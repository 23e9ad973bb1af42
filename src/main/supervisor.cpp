#include "supervisor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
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

// Lines from this length on are moved, never copied, on their way out: the reader hands each on alone and the relay
// writes it from where it is.
constexpr std::size_t kLongLine = 64 * 1024;

// Relayed lines waiting to be written: a burst of output goes out in few writes, never behind a line's effects.
struct Relay {
  std::string pending;
  static constexpr std::size_t kFlushAt = kLongLine;

  void add(std::string_view line) {
    if (line.size() >= kLongLine) {
      flush();
      log_line_of("[agent] ", line);
      return;
    }
    pending += "[agent] ";
    pending += line;
    pending += '\n';
  }
  void flush() {
    if (pending.empty()) return;
    pending.pop_back();  // log_line adds the last line feed
    log_line(pending);
    pending.clear();
  }
};

// The effects of one line after its relay: status, or (before acceptance) the panel address. `accepted` turns true
// at the first address that parses. Whatever the line leads to is logged after the line itself.
void handle_agent_line(const fw::AppHandle& app, std::string_view line, bool& accepted, Relay& relay) {
  if (line.starts_with(kStatusPrefix)) {
    if (auto status = read_status_line(line)) {
      relay.flush();
      apply_agent_status(app, *status);
      return;
    }
  }
  if (accepted) return;

  auto address = find_panel_address(line);
  if (!address) return;
  relay.flush();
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

// The receiving end of a run's channel, handing out one line at a time. A line stays valid until the next one is
// taken.
struct LineSource {
  channel::Receiver<LineBatch>& channel;
  LineBatch batch{};
  std::size_t next = 0;

  std::string_view take() {
    const std::size_t begin = next == 0 ? 0 : batch.ends[next - 1];
    const std::size_t end = batch.ends[next++];
    return std::string_view(batch.text).substr(begin, end - begin);
  }
  // The spent batch leaves with `more`: assigning a short text to a long one would keep the long one's memory.
  bool refill(LineBatch more) {
    std::swap(batch, more);
    next = 0;
    return !batch.ends.empty();
  }
  // A line that is already waiting, without blocking. With none, the spent batch goes before the caller waits, so
  // that a long line is not kept while the agent is quiet.
  std::optional<std::string_view> waiting() {
    if (next < batch.ends.size()) return take();
    if (auto more = channel.try_recv(); more && refill(std::move(*more))) return take();
    (void)refill(LineBatch{});
    return std::nullopt;
  }
  std::optional<std::string_view> wait() {
    if (auto more = channel.recv(); more && refill(std::move(*more))) return take();
    return std::nullopt;
  }
  channel::RecvResult<std::string_view> wait_until(Clock::time_point deadline) {
    auto more = channel.recv_until(deadline);
    if (std::holds_alternative<channel::Timeout>(more)) return channel::Timeout{};
    if (std::holds_alternative<channel::Closed>(more) || !refill(std::move(std::get<LineBatch>(more))))
      return channel::Closed{};
    return take();
  }
};

// Reads until the output ends or, before acceptance, the deadline passes (then the agent is killed).
// Returns whether a panel address was accepted.
bool read_agent_output(const fw::AppHandle& app, channel::Receiver<LineBatch>& channel) {
  const auto deadline = Clock::now() + supervisor_timing().address_deadline;
  bool accepted = false;
  LineSource lines{channel};
  Relay relay;
  for (;;) {
    // Checked before every line, so a flood of lines cannot outrun the deadline.
    if (!accepted && Clock::now() >= deadline) {
      relay.flush();
      kill_agent(app);
      break;
    }
    std::optional<std::string_view> line = lines.waiting();
    if (!line) {
      relay.flush();  // nothing more waiting: write what was relayed before waiting
      if (accepted) {
        line = lines.wait();
        if (!line) break;
      } else {
        auto next = lines.wait_until(deadline);
        if (std::holds_alternative<channel::Timeout>(next)) {
          kill_agent(app);
          break;
        }
        if (std::holds_alternative<channel::Closed>(next)) break;
        line = std::get<std::string_view>(next);
      }
    }
    relay.add(*line);
    handle_agent_line(app, *line, accepted, relay);
    if (relay.pending.size() >= Relay::kFlushAt) relay.flush();
  }
  relay.flush();
  return accepted;
}

// Closes the agent's input and waits for its end. The child stays stored until then, so that quitting still stops an
// agent whose output has closed while it runs on; the lock is held only for looks that do not wait.
std::optional<std::uint32_t> finish_agent(const fw::AppHandle& app) {
  auto& slot = app.state<AgentProcess>().child;
  {
    auto stored = slot.lock();
    if (!*stored) return std::nullopt;
    (*stored)->stdin_pipe.reset();
  }
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    {
      auto stored = slot.lock();
      if (!*stored) return std::nullopt;  // a stop took it out
      auto checked = osproc::try_wait((*stored)->process);
      auto* status = std::get_if<std::optional<std::uint32_t>>(&checked);
      // A death by a signal (a crash) comes as a code too; only a failed check has no status.
      if (status == nullptr || status->has_value()) {
        *stored = std::nullopt;
        return status != nullptr ? *status : std::nullopt;
      }
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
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

void forward_agent_stdout(channel::Sender<LineBatch> lines, osproc::Pipe pipe) {
  guarded("agent output reader", [&] {
    linereader::Splitter splitter;
    std::array<char, linereader::buffer_size> buffer;
    LineBatch batch;
    bool go_on = true;
    // Collects one read's lines; false at the first line that is not UTF-8 (the lines before it still go).
    auto send = [&] {
      if (!batch.ends.empty() && !lines.send(std::exchange(batch, {}))) go_on = false;
    };
    auto collect = [&](std::string&& line) {
      if (!linereader::is_valid_utf8(line)) return false;
      if (line.size() >= kLongLine) {
        send();
        batch.text = std::move(line);
        batch.ends.push_back(batch.text.size());
        send();
        return go_on;
      }
      batch.text += line;
      batch.ends.push_back(batch.text.size());
      return true;
    };
    while (go_on) {
      auto read = pipe.read(std::span<char>(buffer));
      const std::size_t* count = std::get_if<std::size_t>(&read);
      if (count == nullptr) break;  // a read failure; a partial last line is dropped
      if (*count == 0) {
        if (auto last = splitter.finish()) (void)collect(std::move(*last));
        send();
        break;
      }
      go_on = splitter.feed(std::string_view(buffer.data(), *count), collect);
      send();
    }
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

namespace {

template <class Reader>
void start_reader(Reader&& reader) {
  if (auto failed = osproc::run_detached(std::forward<Reader>(reader)))
    throw std::system_error(failed->code, std::system_category(), failed->message);
}

}  // namespace

std::optional<std::string> supervise_agent(const fw::AppHandle& app) {
  for (;;) {
    auto launched = launch_agent(app);
    if (auto* done = std::get_if<std::optional<std::string>>(&launched)) return *done;
    auto& start = std::get<RunStart>(launched);

    // A reader that cannot be started ends this thread (std::system_error), leaving the agent stored.
    auto error_lines = std::make_shared<AgentErrorLines>();
    start_reader([error_lines, pipe = std::move(start.err)]() mutable {
      collect_agent_stderr(error_lines, std::move(pipe));
    });
    auto [sender, receiver] = channel::make<LineBatch>();
    start_reader([sender = std::move(sender), pipe = std::move(start.out)]() mutable {
      forward_agent_stdout(std::move(sender), std::move(pipe));
    });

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
