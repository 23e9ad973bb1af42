// Single instance: a per-user Unix stream socket. The first launch listens on it; later launches of the same user
// connect, send their arguments and working directory, wait for the answer and leave. Both sides reach the socket
// through the descriptor of its folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "instance_internal.hpp"
#include "sys.hpp"

namespace fw::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A well-behaved second launch sends everything at once; the limits only keep a stuck or hostile client from
// holding the listener.
constexpr auto kServeTimeout = 2s;
constexpr auto kSendTimeout = 5s;
// Longer than kServeTimeout, so a launch queued behind a stuck client still gets through.
constexpr auto kAckTimeout = 10s;
constexpr int kAttempts = 50;

// The parts the accept thread uses; shared so that a listener dropped from its own callback cannot pull them away.
struct Core {
  int listen_fd = -1;
  int wake_fd = -1;
  SecondLaunch on_second_launch;
  ~Core() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

}  // namespace

struct InstanceListener {
  std::shared_ptr<Core> core;
  int wake_write = -1;
  std::thread thread;
  detail::OwnedFd dir;
  std::string socket_name;
  std::string lock_name;
  bool have_inode = false;
  dev_t dev = 0;
  ino_t ino = 0;

  ~InstanceListener();
};

namespace {

enum class Io { Ok, Closed, TimedOut, Woken, Failed };

// Waits until fd is ready for `events`, the deadline passes or wake_fd (may be -1) becomes readable.
Io wait_for(int fd, short events, Clock::time_point deadline, int wake_fd) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Io::TimedOut;
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int rc = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Io::Failed;
    }
    if (rc == 0) return Io::TimedOut;
    if (wake_fd >= 0 && fds[1].revents != 0) return Io::Woken;
    return Io::Ok;  // readiness, hang-up and errors all show in the next call
  }
}

Io read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline, int wake_fd) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::recv(fd, buf + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return Io::Closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::Failed;
    if (const Io w = wait_for(fd, POLLIN, deadline, wake_fd); w != Io::Ok) return w;
  }
  return Io::Ok;
}

Io write_all(int fd, std::string_view data, Clock::time_point deadline, int wake_fd) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EPIPE || errno == ECONNRESET)) return Io::Closed;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Io::Failed;
    if (const Io w = wait_for(fd, POLLOUT, deadline, wake_fd); w != Io::Ok) return w;
  }
  return Io::Ok;
}

bool fill_address(const std::string& s, sockaddr_un& addr) {
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void serve_connection(const Core& core, int fd) {
  // Another user gets nothing, not even a read of what it sent.
  if (!peer_is_us(fd)) return;
  const auto deadline = Clock::now() + kServeTimeout;
  char header[instance_message::kHeaderSize];
  if (read_exact(fd, header, sizeof header, deadline, core.wake_fd) != Io::Ok) return;
  const auto size = instance_message::payload_size(std::string_view(header, sizeof header));
  if (!size) return;
  std::string payload(*size, '\0');
  if (read_exact(fd, payload.data(), *size, deadline, core.wake_fd) != Io::Ok) return;
  auto launch = detail::decode_launch(payload);
  if (!launch) return;
  try {
    core.on_second_launch(std::move(launch->args), std::move(launch->cwd));
  } catch (...) {
    // The callback's failure is its own; the listener keeps serving.
  }
  (void)write_all(fd, detail::kAckMagic, Clock::now() + kServeTimeout, core.wake_fd);
}

void accept_loop(const std::shared_ptr<Core>& core) {
  for (;;) {
    pollfd fds[2] = {{core->listen_fd, POLLIN, 0}, {core->wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    const int fd = ::accept4(core->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors or memory: back off instead of spinning on a listener that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) std::this_thread::sleep_for(100ms);
      continue;
    }
    serve_connection(*core, fd);
    ::close(fd);
  }
}

// Serializes the connect-or-bind step of racing launches, and a listener's removal of its socket.
int take_lock(int dir_fd, const std::string& lock_name, const std::filesystem::path& shown, std::string& error) {
  const int fd = ::openat(dir_fd, lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = detail::sys_error("cannot open", shown);
    return -1;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error = detail::sys_error("cannot lock", shown);
    ::close(fd);
    return -1;
  }
  return fd;
}

enum class Connect { Connected, Absent, Busy, Failed };

// Talks only to a socket of this user that a process of this user serves. Anything else at the path is no instance
// of ours: it counts as absent and is replaced, so that nobody else can take the launch or hold the place.
Connect try_connect(int dir_fd, const std::string& socket_name, const sockaddr_un& addr, int& fd, int& error) {
  fd = -1;
  struct stat st {};
  if (::fstatat(dir_fd, socket_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return error == ENOENT ? Connect::Absent : Connect::Failed;
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return Connect::Absent;
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return Connect::Failed;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    if (peer_is_us(fd)) return Connect::Connected;
    ::close(fd);
    fd = -1;
    return Connect::Absent;
  }
  error = errno;
  ::close(fd);
  fd = -1;
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:  // a socket nobody listens on (or not a socket at all): left behind
      return Connect::Absent;
    case EAGAIN:  // the listener's backlog is full
      return Connect::Busy;
    default:
      return Connect::Failed;
  }
}

Io hand_over(int fd, const std::string& message) {
  if (const Io w = write_all(fd, message, Clock::now() + kSendTimeout, -1); w != Io::Ok) return w;
  char ack[4];
  if (const Io r = read_exact(fd, ack, sizeof ack, Clock::now() + kAckTimeout, -1); r != Io::Ok) return r;
  return std::string_view(ack, sizeof ack) == detail::kAckMagic ? Io::Ok : Io::Failed;
}

bool valid_identifier(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace

InstanceListener::~InstanceListener() {
  if (thread.joinable()) {
    const char byte = 1;
    (void)!::write(wake_write, &byte, 1);
    // Dropped from its own callback: the thread ends by itself once the callback returns.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
  std::string ignored;
  const int lock = lock_name.empty() ? -1 : take_lock(dir.fd, lock_name, lock_name, ignored);
  // Another instance may already have replaced a socket it found dead; that one is not ours to remove.
  struct stat st {};
  if (have_inode && ::fstatat(dir.fd, socket_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev &&
      st.st_ino == ino)
    ::unlinkat(dir.fd, socket_name.c_str(), 0);
  core.reset();
  if (lock >= 0) ::close(lock);
  if (wake_write >= 0) ::close(wake_write);
}

namespace detail {

Result<InstanceDir> instance_dir(const std::string& identifier) {
  const uid_t uid = ::geteuid();
  InstanceDir found;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    OwnedFd fd(::open(runtime, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.fd >= 0 && ::fstat(fd.fd, &st) == 0 && st.st_uid == uid && (st.st_mode & 0777) == 0700) {
      found.fd = std::move(fd);
      found.path = runtime;
    }
  }
  if (found.fd.fd < 0) {
    // In the user's own home, not a shared folder: no other user can make or replace it first.
    auto state = state_home();
    if (!state) return state.error();
    const std::filesystem::path dir = state.value() / identifier;
    if (int error = 0; !make_dirs(dir, error) && error != ENOTDIR) return err(sys_error("cannot create", dir, error));
    // Opened without following links, then checked on the descriptor: nobody can swap it between check and use.
    OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return err(dir.string() + " is not a folder of this user");
      return err(sys_error("cannot open", dir));
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return err(sys_error("cannot inspect", dir));
    if (st.st_uid != uid) return err(dir.string() + " belongs to another user");
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.fd, 0700) != 0) return err(sys_error("cannot make private", dir));
    found.fd = std::move(fd);
    found.path = dir;
  }
  // A socket address holds about 100 bytes, less than many a home's path; /proc's name of the descriptor is short.
  const std::string link = "/proc/self/fd/" + std::to_string(found.fd.fd);
  struct stat via {};
  struct stat held {};
  const bool proc_works = ::stat(link.c_str(), &via) == 0 && ::fstat(found.fd.fd, &held) == 0 &&
                          via.st_dev == held.st_dev && via.st_ino == held.st_ino;
  found.reach = proc_works ? link : found.path.string();
  return found;
}

std::shared_ptr<InstanceListener> serve_instance_socket(int listen_fd, OwnedFd dir, std::string socket_name,
                                                        std::string lock_name, SecondLaunch on_second_launch) {
  auto listener = std::make_shared<InstanceListener>();
  struct stat st {};
  if (::fstatat(dir.fd, socket_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    listener->have_inode = true;
    listener->dev = st.st_dev;
    listener->ino = st.st_ino;
  }
  listener->dir = std::move(dir);
  listener->socket_name = std::move(socket_name);
  listener->lock_name = std::move(lock_name);
  auto core = std::make_shared<Core>();
  core->listen_fd = listen_fd;
  core->on_second_launch = std::move(on_second_launch);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without a wake-up the thread could not be stopped; the socket still marks us as the instance.
    listener->core = std::move(core);
    return listener;
  }
  core->wake_fd = wake[0];
  listener->wake_write = wake[1];
  listener->core = core;
  listener->thread = std::thread([core] { accept_loop(core); });
  return listener;
}

}  // namespace detail

std::variant<std::shared_ptr<InstanceListener>, HandedOver, Error> acquire_single_instance(
    const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd,
    SecondLaunch on_second_launch) {
  if (!valid_identifier(identifier)) return err("cannot use \"" + identifier + "\" as an instance name");
  auto found = detail::instance_dir(identifier);
  if (!found) return found.error();
  detail::InstanceDir dir = std::move(found).value();
  const std::string socket_name = identifier + ".instance.sock";
  const std::string lock_name = identifier + ".instance.lock";
  const auto socket_path = dir.path / socket_name;
  const auto lock_path = dir.path / lock_name;
  sockaddr_un addr{};
  if (!fill_address(dir.reach + "/" + socket_name, addr)) {
    if (dir.reach == dir.path.string())
      return err("the socket path " + socket_path.string() + " is too long, and without /proc it has no short name");
    return err("the socket name " + socket_name + " is too long");
  }
  const std::string message = detail::encode_launch(args, cwd);

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string error_text;
    const int lock = take_lock(dir.fd.fd, lock_name, lock_path, error_text);
    if (lock < 0) return err(error_text);
    int fd = -1;
    int error = 0;
    switch (try_connect(dir.fd.fd, socket_name, addr, fd, error)) {
      case Connect::Connected: {
        ::close(lock);
        const Io outcome = hand_over(fd, message);
        ::close(fd);
        if (outcome == Io::Ok) return HandedOver{};
        // The instance went away between our connect and its answer: look again.
        if (outcome == Io::Closed) continue;
        return err("the running instance at " + socket_path.string() + " did not answer");
      }
      case Connect::Busy:
        ::close(lock);
        std::this_thread::sleep_for(50ms);
        continue;
      case Connect::Failed:
        ::close(lock);
        return err(detail::sys_error("cannot connect to", socket_path, error));
      case Connect::Absent:
        break;
    }
    // Nobody answers: what is there was left by an instance that died. We hold the lock, so nobody else binds now.
    if (::unlinkat(dir.fd.fd, socket_name.c_str(), 0) != 0 && errno != ENOENT) {
      const int unlink_error = errno;
      ::close(lock);
      return err(detail::sys_error("cannot remove", socket_path, unlink_error));
    }
    const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, 16) != 0) {
      const int listen_error = errno;
      if (listen_fd >= 0) ::close(listen_fd);
      ::unlinkat(dir.fd.fd, socket_name.c_str(), 0);
      ::close(lock);
      return err(detail::sys_error("cannot listen on", socket_path, listen_error));
    }
    auto listener =
        detail::serve_instance_socket(listen_fd, std::move(dir.fd), socket_name, lock_name, std::move(on_second_launch));
    ::close(lock);
    return listener;
  }
  return err("the running instance at " + socket_path.string() + " did not take the launch");
}

}  // namespace fw::platform
