// Child processes with piped standard streams.
//
// One header for every platform: posix.cpp and win32.cpp implement the same
// declarations with descriptors and HANDLEs; CMake picks one. Errors are values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace osproc {

struct Error {
  int code;             // the OS error number (errno here, GetLastError() on Windows)
  std::string message;  // the OS's text for it
};

// Builds an Error from an OS error number with the OS's text.
Error make_error(int code);

// Windows' ERROR_ACCESS_DENIED (the system's error 5), what a start blocked by security software gives. Never true
// on POSIX, where EACCES means a file's mode.
bool is_access_denied(const Error& error);

#if defined(_WIN32)
using NativeHandle = void*;  // HANDLE
inline constexpr NativeHandle invalid_native_handle = nullptr;
#else
using NativeHandle = int;  // file descriptor
inline constexpr NativeHandle invalid_native_handle = -1;
#endif

// Owner of one pipe end; closes it on destruction.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(NativeHandle handle) noexcept : handle_(handle) {}
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  // Bytes read, 0 at end of input. Interrupted reads are retried; a broken
  // pipe or reset connection counts as end of input.
  std::variant<std::size_t, Error> read(std::span<char> buffer);
  // Writes everything (retrying partial and interrupted writes); bytes written.
  // Writing to a pipe whose reader is gone raises SIGPIPE here unless it is ignored.
  std::variant<std::size_t, Error> write(std::span<const char> bytes);
  void close() noexcept;
  bool is_open() const noexcept { return handle_ != invalid_native_handle; }
  NativeHandle native() const noexcept { return handle_; }

 private:
  NativeHandle handle_ = invalid_native_handle;
};

// A started process. Dropping it never kills the process; a process that was
// never waited for is reaped in the background once it ends (a detached
// thread waits for that one pid), so a dropped handle leaves no zombie behind.
// One handle is not for two threads at once: the owner's lock serialises use.
// The program must leave SIGCHLD at its default action, or nothing here can
// learn an exit code (wait then gives nullopt).
class ProcessHandle {
 public:
  ProcessHandle() = default;
#if defined(_WIN32)
  ProcessHandle(void* process, std::uint32_t id) noexcept : process_(process), id_(id) {}
#else
  explicit ProcessHandle(int pid) noexcept : pid_(pid) {}
#endif
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  bool valid() const noexcept;
  std::uint32_t id() const noexcept;  // the process id, 0 for an empty handle

 private:
  void release() noexcept;

#if defined(_WIN32)
  void* process_ = nullptr;
  std::uint32_t id_ = 0;
#else
  int pid_ = -1;
  // Set once the process has been reaped: its pid may then belong to someone
  // else, so it is never signalled or waited for again.
  bool reaped_ = false;
  std::optional<std::uint32_t> exit_code_;  // after reaping; none for a signal death
  int signal_ = 0;                          // after reaping: the signal that ended it
#endif

  friend std::optional<std::uint32_t> wait(ProcessHandle&);
  friend std::variant<std::optional<std::uint32_t>, Error> try_wait(ProcessHandle&);
  friend std::optional<Error> terminate(ProcessHandle&);
};

struct Child {
  ProcessHandle process;
  std::optional<Pipe> stdin_pipe;   // write end of the child's standard input
  std::optional<Pipe> stdout_pipe;  // read end of its standard output
  std::optional<Pipe> stderr_pipe;  // read end of its standard error
};

struct SpawnRequest {
  std::filesystem::path program;  // used as given, no search of PATH; made absolute first
  std::vector<std::string> args;  // after the program; each one argument
  std::filesystem::path working_dir;  // empty: the caller's
};

// Starts `program` with three new pipes and the caller's environment. Every
// pipe end is close-on-exec (not inheritable), so no later child holds it
// open. Failing to start the program (missing, not executable, a folder:
// EISDIR) is this call's Error.
std::variant<Child, Error> spawn(const SpawnRequest& request);

// Waits without a time limit. The exit code, or nullopt when the process was
// ended by a signal or the wait failed. Asking again gives the same answer.
std::optional<std::uint32_t> wait(ProcessHandle& process);

// Checks without waiting. nullopt inside: still running. A process ended by a
// signal gives 128 + the signal number, so "ended" can always be told apart.
std::variant<std::optional<std::uint32_t>, Error> try_wait(ProcessHandle& process);

// Kills the process (SIGKILL here, exit code 1 on Windows) and does not wait.
// Nothing is sent to a process already reaped.
std::optional<Error> terminate(ProcessHandle& process);

// One argument quoted so that Windows' parsers (CommandLineToArgvW, the C runtime) read it back unchanged; UTF-8
// in and out. Needs no Windows to run.
std::string quote_windows_argument(std::string_view arg);

// A path as shown to the user.
std::string display_path(const std::filesystem::path& path);

// Runs `body` on a new thread that nobody joins. On Windows it is a thread of the system's own: MinGW-w64's threads
// library can lose a thread detached before it has first run (seen under load), so std::thread is not detached there.
std::optional<Error> run_detached(std::function<void()> body);
// The same for a body that can only be moved (one that owns a pipe, say).
template <class Body>
  requires(!std::is_copy_constructible_v<std::decay_t<Body>>)
std::optional<Error> run_detached(Body&& body) {
  auto held = std::make_shared<std::decay_t<Body>>(std::forward<Body>(body));
  return run_detached(std::function<void()>([held] { (*held)(); }));
}

// A write to a pipe whose reader has gone fails with an error instead of ending the process (SIGPIPE is ignored
// here; Windows reports it as an error anyway). For the whole process: call it once at start-up.
void ignore_broken_pipes();

}  // namespace osproc
