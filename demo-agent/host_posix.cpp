/*
 * Implements the demo agent's host interface on POSIX with file descriptors, signals, the /proc
 * link and loopback TCP sockets. Every write goes through write_fd, which loops over partial
 * writes and retries on EINTR but stops silently on any other error or a zero-byte write. init
 * ignores SIGPIPE, so a vanished reader produces such an error instead of ending the process.
 * Reads and receives retry on EINTR and report any other error as 0, the same as end of input. An
 * accepted connection's 5 s receive timeout ends a silent read the same way.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host.hpp"

namespace demo::host {

namespace {

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // reader gone: nothing sensible left to do with the output
    }
  }
}

}  // namespace

void init() { ::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

std::string launch_report(int argc, char** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) out += std::string("arg: ") + argv[i] + "\n";
  std::error_code ec;
  return out + "cwd: " + std::filesystem::current_path(ec).string() + "\n";
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code ec;
  // Read through the /proc link, so it needs a system that provides /proc/self/exe.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

void refuse_termination() { ::signal(SIGTERM, SIG_IGN); }

void exit_now(int code) { ::_exit(code); }

std::string last_error_text() { return std::strerror(errno); }

void write_stdout(std::string_view bytes) { write_fd(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_fd(STDERR_FILENO, bytes); }

void close_stdout() { ::close(STDOUT_FILENO); }

std::size_t read_stdin(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void append_to_file(const char* path, std::string_view bytes) {
  // The file is opened and closed on each call; O_APPEND puts every write at the current end even
  // when others append too.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_fd(fd, bytes);
  ::close(fd);
}

std::optional<Socket> listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into addr.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 32) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is kept across close so that last_error_text reports the call that failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::nullopt;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::optional<Socket> accept_connection(Socket listener) {
  const int conn = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return std::nullopt;
  timeval timeout{5, 0};
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return conn;
}

std::size_t receive(Socket s, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void send_all(Socket s, std::string_view bytes) { write_fd(static_cast<int>(s), bytes); }

void finish_connection(Socket s) {
  ::shutdown(static_cast<int>(s), SHUT_WR);
  ::close(static_cast<int>(s));
}

}  // namespace demo::host
