#pragma once
// The few operating-system calls that tests on every platform share; host_posix.cpp and host_win32.cpp implement
// them, CMake picks one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// Sets the variable in this process's environment (which children inherit), or removes it for nullopt.
void set_env(const std::string& name, const std::optional<std::string>& value);
// The whole answer (head and body) of a GET to 127.0.0.1:<port>, or empty when no connection is made.
std::string http_get(int port, const std::string& path);
// What try_wait reports for a process ended by osproc::terminate: exit code 1 on Windows, 128 + SIGKILL on POSIX.
extern const std::uint32_t terminated_exit_code;
// The file's permission bits where files have them; nullopt on Windows.
std::optional<unsigned> unix_mode(const std::filesystem::path& path);
// The program file a running process was started from, or empty.
std::filesystem::path process_image(std::uint32_t pid);

// While it lives, this process's standard output (descriptor 1 on POSIX, the standard output handle on Windows)
// goes to `file`; then the old one is put back.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(const std::filesystem::path& file);
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  std::intptr_t saved_;
};

}  // namespace testsupport
