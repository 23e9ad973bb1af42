#include <mutex>

#include "platform/platform.hpp"
#include "shell.hpp"

namespace shell {

namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void log_line(const std::string& line) {
  std::string out = line + "\n";
  std::lock_guard<std::mutex> hold(log_mutex());
  // One write per line so lines of several threads never interleave.
  os::write_stdout(out);
}

void log_line_of(std::string_view head, std::string_view text) {
  std::lock_guard<std::mutex> hold(log_mutex());
  os::write_stdout(head);
  os::write_stdout(text);
  os::write_stdout("\n");
}

}  // namespace shell
