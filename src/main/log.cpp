#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "shell.hpp"

namespace shell {

void log_line(const std::string& line) {
  static std::mutex mutex;
  std::string out = line + "\n";
  std::lock_guard<std::mutex> hold(mutex);
  // One write per line so lines of several threads never interleave; short writes are finished.
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace shell
