// The shell without a toolkit: the real start-up, setup hook and supervisor on the fake backend, with a main thread
// of its own so that tray changes make the same round trip to it as in the real shell. For process-level tests and
// the relay benchmark.
//
//   zb_headless_shell <agent executable> <work folder> [--platform-data]
//
// The agent is copied into <work folder>/app. The application data lives in <work folder>/data, or with
// --platform-data where the platform keeps it (the user's roaming application-data folder on Windows, the XDG data
// folder on Linux). Log lines go to standard output as in the shell. It ends as the shell does (quit, the agent's
// normal end), or by a signal.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app_context.hpp"
#include "fake/loop_backend.hpp"
#include "platform.hpp"
#include "shell.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const bool platform_data = argc == 4 && std::strcmp(argv[3], "--platform-data") == 0;
  if (argc != 3 && !platform_data) {
    std::fprintf(stderr, "usage: %s <agent executable> <work folder> [--platform-data]\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[2]);
  fs::create_directories(work / "app");
  fs::copy_file(argv[1], work / "app" / "zelbarion-agent.exe", fs::copy_options::overwrite_existing);

  auto backend = std::make_shared<fw::fake::LoopBackend>();
  backend->data_home_path = work / "data";
  if (platform_data) {
    auto home = fw::platform::data_home();
    if (!home) {
      std::fprintf(stderr, "no application-data folder: %s\n", home.error().message.c_str());
      return 2;
    }
    backend->data_home_path = home.value();
  }
  backend->exe_path = work / "app" / "zelbarion-agent-desktop";
  shell::run_shell(backend);
}
