// zb_instance_probe <identifier> [args...]
// Prints "instance" or "handed-over" (then exits 0) or "error: <text>" (exit 1). As the instance it prints every
// second launch as "launch", one "arg <text>" per argument, "cwd <text>" and "end" (newlines and backslashes
// escaped), and runs until its standard input ends; then it drops the listener and prints "released".
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "linux/platform.hpp"

namespace {

std::mutex out_mutex;

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zb_instance_probe <identifier> [args...]\n", stderr);
    return 2;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  // The listener may take a launch before acquire returns: its report waits until the first line is out.
  std::unique_lock<std::mutex> first_line(out_mutex);
  auto say_first = [&](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    first_line.unlock();
  };
  auto got = fw::linux_platform::acquire_single_instance(
      argv[1], args, cwd, [](std::vector<std::string> launch_args, std::string launch_cwd) {
        std::string text = "launch\n";
        for (const auto& a : launch_args) text += "arg " + escaped(a) + "\n";
        text += "cwd " + escaped(launch_cwd) + "\nend";
        say(text);
      });
  if (auto* e = std::get_if<fw::Error>(&got)) {
    say_first("error: " + e->message);
    return 1;
  }
  if (std::holds_alternative<fw::linux_platform::HandedOver>(got)) {
    say_first("handed-over");
    return 0;
  }
  say_first("instance");
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  got = fw::Error{};  // drops the listener
  say("released");
  return 0;
}
