// Headless stand-in for the shell: the real start-up registrations, setup hook and supervisor on the fake backend,
// with a main thread of its own so that tray changes make the same round trip to it as in the real shell.
//
//   zb_bench_relay_driver <agent executable> <work folder>
//
// The agent is copied into <work folder>/app, the application data lives in <work folder>/data. Log lines go to
// standard output as in the shell. The driver ends when the shell asks to exit, or by a signal.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app_context.hpp"
#include "fake/fake_backend.hpp"
#include "shell.hpp"

namespace {

namespace fs = std::filesystem;

// The fake backend, except that work for the main thread is queued for the driver's main thread.
class MainLoopBackend : public fw::fake::FakeBackend {
 public:
  MainLoopBackend() : main_(std::this_thread::get_id()) {}

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  bool post(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return true;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(fn));
    }
    ready_.notify_one();
    return true;
  }
  bool request_exit(int code) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      exit_code_ = code;
    }
    ready_.notify_one();
    return true;
  }
  // Runs posted work until an exit is requested.
  int loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      ready_.wait(hold, [&] { return !queue_.empty() || exit_code_; });
      if (exit_code_) return *exit_code_;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      fn();
      hold.lock();
    }
  }

 private:
  std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <agent executable> <work folder>\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[2]);
  fs::create_directories(work / "app");
  fs::copy_file(argv[1], work / "app" / "zelbarion-agent.exe", fs::copy_options::overwrite_existing);

  auto backend = std::make_shared<MainLoopBackend>();
  backend->data_home_path = work / "data";
  backend->exe_path = work / "app" / "zelbarion-agent-desktop";
  auto builder = shell::make_builder(backend);
  auto built = builder.build(appctx::generate_app_context(appctx::embedded_assets()));
  if (!std::holds_alternative<fw::App>(built)) {
    std::fprintf(stderr, "relay driver: the application could not be built\n");
    return 1;
  }
  const int code = backend->loop();
  std::fflush(stdout);
  ::_exit(code);
}
