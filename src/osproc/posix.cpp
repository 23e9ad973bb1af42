#include "osproc/osproc.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <iterator>
#include <utility>

#include <utf8.h>

extern char** environ;

namespace osproc {

namespace fs = std::filesystem;

Error make_error(int code) { return Error{code, std::system_category().message(code)}; }

bool is_access_denied(const Error&) { return false; }

// ---- Pipe ----

std::variant<std::size_t, Error> Pipe::read(std::span<char> buffer) {
  if (!is_open()) return make_error(EBADF);
  for (;;) {
    const ssize_t n = ::read(handle_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return std::size_t{0};
    return make_error(errno);
  }
}

std::variant<std::size_t, Error> Pipe::write(std::span<const char> bytes) {
  if (!is_open()) return make_error(EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(handle_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return make_error(n < 0 ? errno : EIO);
    }
  }
  return done;
}

void Pipe::close() noexcept {
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  if (is_open()) ::close(std::exchange(handle_, invalid_native_handle));
}

// ---- ProcessHandle ----

namespace {

// Reaps one dropped child once it ends. Only that pid is waited for: a
// waitpid(-1) here would steal other children's statuses.
void reap_in_background(int pid) noexcept {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r == -1 && errno == EINTR);
  if (r != 0) return;  // reaped now, or not ours to reap
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: a zombie until the shell exits beats failing here.
  }
}

}  // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_),
      signal_(other.signal_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    signal_ = other.signal_;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { release(); }

void ProcessHandle::release() noexcept {
  if (pid_ > 0 && !reaped_) reap_in_background(pid_);
  pid_ = -1;
  reaped_ = false;
  exit_code_.reset();
  signal_ = 0;
}

bool ProcessHandle::valid() const noexcept { return pid_ > 0; }

std::uint32_t ProcessHandle::id() const noexcept { return pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0; }

namespace {

void record_status(int status, bool& reaped, std::optional<std::uint32_t>& code, int& signal) {
  reaped = true;
  if (WIFEXITED(status)) {
    code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    signal = WTERMSIG(status);
  }
}

}  // namespace

std::optional<std::uint32_t> wait(ProcessHandle& process) {
  if (!process.valid()) return std::nullopt;
  if (!process.reaped_) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(process.pid_, &status, 0);
    while (r == -1 && errno == EINTR);
    if (r == -1) {
      // ECHILD: someone else reaped it; its pid is no longer ours to touch.
      if (errno == ECHILD) process.reaped_ = true;
      return std::nullopt;
    }
    record_status(status, process.reaped_, process.exit_code_, process.signal_);
  }
  return process.exit_code_;
}

std::variant<std::optional<std::uint32_t>, Error> try_wait(ProcessHandle& process) {
  if (!process.valid()) return make_error(ECHILD);
  if (!process.reaped_) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(process.pid_, &status, WNOHANG);
    while (r == -1 && errno == EINTR);
    if (r == 0) return std::optional<std::uint32_t>{};
    if (r == -1) {
      const int code = errno;
      if (code == ECHILD) process.reaped_ = true;
      return make_error(code);
    }
    record_status(status, process.reaped_, process.exit_code_, process.signal_);
  }
  if (process.exit_code_) return process.exit_code_;
  if (process.signal_ != 0) return std::optional<std::uint32_t>(128u + static_cast<std::uint32_t>(process.signal_));
  return make_error(ECHILD);
}

std::optional<Error> terminate(ProcessHandle& process) {
  if (!process.valid()) return make_error(ESRCH);
  if (process.reaped_) return std::nullopt;  // already ended; its pid may be reused
  if (::kill(process.pid_, SIGKILL) == -1) return make_error(errno);
  return std::nullopt;
}

// ---- spawn ----

namespace {

// A pipe whose ends are both close-on-exec from birth, and above 0/1/2 so a
// dup2 onto a standard stream always makes a fresh, inheritable copy.
std::optional<Error> make_pipe(Pipe& read_end, Pipe& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == -1) return make_error(errno);
  for (int& fd : fds) {
    if (fd <= 2) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int code = errno;
      ::close(fd);
      if (moved == -1) {
        ::close(fds[0] == fd ? fds[1] : fds[0]);
        return make_error(code);
      }
      fd = moved;
    }
  }
  read_end = Pipe(fds[0]);
  write_end = Pipe(fds[1]);
  return std::nullopt;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::variant<Child, Error> spawn(const SpawnRequest& request) {
  std::error_code ec;
  // Absolute, so a working directory given as well cannot change which program runs.
  const fs::path program = request.program.is_absolute() ? request.program : fs::absolute(request.program, ec);
  if (ec) return make_error(ec.value());

  Pipe in_read, in_write, out_read, out_write, err_read, err_write;
  if (auto e = make_pipe(in_read, in_write)) return *e;
  if (auto e = make_pipe(out_read, out_write)) return *e;
  if (auto e = make_pipe(err_read, err_write)) return *e;

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return make_error(rc);
  setup.actions_ok = true;
  rc = posix_spawnattr_init(&setup.attr);
  if (rc != 0) return make_error(rc);
  setup.attr_ok = true;

  if ((rc = posix_spawn_file_actions_adddup2(&setup.actions, in_read.native(), 0)) != 0 ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, out_write.native(), 1)) != 0 ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, err_write.native(), 2)) != 0) {
    return make_error(rc);
  }
  // Whatever else this process holds open without close-on-exec (the web engine's files and sockets, say) is none
  // of the child's business.
  if ((rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) != 0) return make_error(rc);
  if (!request.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
    if (rc != 0) return make_error(rc);
  }

  // The child starts with no blocked signals and default actions for the
  // signals a shell commonly ignores (an ignored SIGPIPE would survive exec).
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  if ((rc = posix_spawnattr_setsigmask(&setup.attr, &empty)) != 0 ||
      (rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults)) != 0 ||
      (rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
    return make_error(rc);
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(request.args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // glibc's posix_spawn reports a failed exec (or chdir) as its own result
  // and reaps that child itself.
  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) {
    // exec gives EACCES for a folder; say what it really is.
    if (rc == EACCES && fs::is_directory(program, ec)) rc = EISDIR;
    return make_error(rc);
  }

  Child child;
  child.process = ProcessHandle(pid);
  child.stdin_pipe = std::move(in_write);
  child.stdout_pipe = std::move(out_read);
  child.stderr_pipe = std::move(err_read);
  return child;  // the child's own ends close here, in the parent
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::optional<Error> run_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Error{e.code().value(), e.what()};
  }
  return std::nullopt;
}

// Paths here are bytes; shown text must be UTF-8, so bytes that are not become U+FFFD.
std::string display_path(const std::filesystem::path& path) {
  const std::string bytes = path.string();
  std::string shown;
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(shown));
  return shown;
}

}  // namespace osproc
