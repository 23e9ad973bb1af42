#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "instance_internal.hpp"
#include "linux/platform.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace fw::platform;
using namespace std::chrono_literals;

namespace {

// Per process: the runs of other builds on this machine keep to their own names.
const std::string kId = "net.zelbarion.test-" + std::to_string(::getpid());
constexpr auto kLineTimeout = 15s;

// One zb_instance_probe process with its standard input and output on pipes.
struct Probe {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string buffer;
  std::optional<int> exit_code;
};

// Variables set for a probe; an empty value leaves the variable out.
using Env = std::map<std::string, std::string>;

// With `as_uid` the probe runs as that user (and its group); it exits with 77 when the switch is not allowed.
Probe spawn_probe(const Env& env, const std::vector<std::string>& args, const fs::path& cwd = {},
                  std::optional<uid_t> as_uid = std::nullopt) {
  int in_pipe[2], out_pipe[2];
  Probe p;
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return p;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!env.contains(std::string(entry.substr(0, entry.find('='))))) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {ZB_INSTANCE_PROBE, kId};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (as_uid) {
    p.pid = ::fork();
    if (p.pid == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      if ((!cwd.empty() && ::chdir(cwd.c_str()) != 0) || ::setgroups(0, nullptr) != 0 ||
          ::setresgid(*as_uid, *as_uid, *as_uid) != 0 || ::setresuid(*as_uid, *as_uid, *as_uid) != 0)
        ::_exit(77);
      ::execve(ZB_INSTANCE_PROBE, argv.data(), envp.data());
      ::_exit(77);
    }
  } else if (::posix_spawn(&p.pid, ZB_INSTANCE_PROBE, &actions, nullptr, argv.data(), envp.data()) != 0) {
    p.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  p.in = in_pipe[1];
  p.out = out_pipe[0];
  return p;
}

std::optional<std::string> read_line(Probe& p, std::chrono::milliseconds timeout = kLineTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto nl = p.buffer.find('\n'); nl != std::string::npos) {
      std::string line = p.buffer.substr(0, nl);
      p.buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{p.out, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(p.out, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    p.buffer.append(buf, static_cast<std::size_t>(n));
  }
}

// The exit code, or nullopt when the probe does not end in time (it is then killed).
std::optional<int> wait_exit(Probe& p, std::chrono::milliseconds timeout = kLineTimeout) {
  if (p.exit_code || p.pid < 0) return p.exit_code;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(p.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &status, 0);
      p.pid = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  p.pid = -1;
  p.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return p.exit_code;
}

void kill_hard(Probe& p) {
  if (p.pid < 0) return;
  ::kill(p.pid, SIGKILL);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  p.pid = -1;
  p.exit_code = 128 + SIGKILL;
}

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// Reads one "launch … end" block of the instance probe.
std::optional<Launch> read_launch(Probe& p) {
  auto first = read_line(p);
  if (first != "launch") return std::nullopt;
  Launch l;
  for (;;) {
    auto line = read_line(p);
    if (!line) return std::nullopt;
    if (*line == "end") return l;
    if (line->starts_with("arg ")) l.args.push_back(line->substr(4));
    else if (line->starts_with("cwd ")) l.cwd = line->substr(4);
  }
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zb-instance-XXXXXX";  // mkdtemp makes it 0700
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (auto& p : probes_) {
      kill_hard(p);
      ::close(p.in);
      ::close(p.out);
    }
    fs::remove_all(dir_);
  }
  Probe& start(const std::vector<std::string>& args = {}, const fs::path& cwd = {},
               std::optional<uid_t> as_uid = std::nullopt, Env env = {}) {
    env.emplace("XDG_RUNTIME_DIR", dir_.string());
    probes_.push_back(spawn_probe(env, args, cwd, as_uid));
    EXPECT_GT(probes_.back().pid, 0);
    return probes_.back();
  }
  fs::path socket_path() const { return dir_ / (kId + ".instance.sock"); }

  fs::path dir_;
  std::deque<Probe> probes_;
};

TEST_F(InstanceTest, SecondLaunchHandsOverArgumentsAndDirectory) {
  Probe& first = start({"--minimized"});
  ASSERT_EQ(read_line(first), "instance");
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  const fs::path work = dir_ / "work dir";
  fs::create_directory(work);
  Probe& second = start({"--open", "two words", "", "quote\"and$dollar"}, work);
  EXPECT_EQ(read_line(second), "handed-over");
  EXPECT_EQ(wait_exit(second), 0);

  auto launch = read_launch(first);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"--open", "two words", "", "quote\"and$dollar"}));
  EXPECT_EQ(launch->cwd, work.string());

  // Ending the instance removes its socket.
  ::close(first.in);
  EXPECT_EQ(read_line(first), "released");
  EXPECT_EQ(wait_exit(first), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
}

TEST_F(InstanceTest, SocketOfAKilledInstanceIsReplaced) {
  Probe& first = start();
  ASSERT_EQ(read_line(first), "instance");
  kill_hard(first);
  ASSERT_TRUE(fs::is_socket(socket_path())) << "SIGKILL leaves the socket behind";

  Probe& second = start();
  EXPECT_EQ(read_line(second), "instance");
  // And it really serves: the next launch reaches it.
  Probe& third = start({"x"});
  EXPECT_EQ(read_line(third), "handed-over");
  EXPECT_EQ(wait_exit(third), 0);
  auto launch = read_launch(second);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, std::vector<std::string>{"x"});
}

TEST_F(InstanceTest, RacingLaunchesEndWithOneInstance) {
  // Rounds alternate between no socket at all and the socket of a killed instance.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int count = 2 + round % 3;
    std::vector<Probe*> racers;
    for (int i = 0; i < count; ++i) racers.push_back(&start({"probe-" + std::to_string(i)}));
    Probe* instance = nullptr;
    std::set<std::string> handed;
    for (int i = 0; i < count; ++i) {
      auto line = read_line(*racers[i]);
      ASSERT_TRUE(line);
      if (*line == "instance") {
        EXPECT_EQ(instance, nullptr) << "two instances";
        instance = racers[i];
      } else {
        ASSERT_EQ(*line, "handed-over");
        EXPECT_EQ(wait_exit(*racers[i]), 0);
        handed.insert("probe-" + std::to_string(i));
      }
    }
    ASSERT_NE(instance, nullptr);
    std::set<std::string> received;
    for (int i = 1; i < count; ++i) {
      auto launch = read_launch(*instance);
      ASSERT_TRUE(launch);
      ASSERT_EQ(launch->args.size(), 1u);
      received.insert(launch->args.front());
    }
    EXPECT_EQ(received, handed);
    if (round % 2 == 0) {
      kill_hard(*instance);
    } else {
      ::close(instance->in);
      EXPECT_EQ(wait_exit(*instance), 0);
    }
  }
}

constexpr uid_t kNobody = 65534;

// A temporary folder that belongs to uid 65534.
fs::path nobodys_folder() {
  char tmpl[] = "/tmp/zb-nobody-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chown(tmpl, kNobody, kNobody) != 0) return {};
  return tmpl;
}

// The same launch by another user never reaches our instance: our runtime folder is not its, so it falls back to
// a folder in its own state home and becomes the instance there.
TEST_F(InstanceTest, AnotherUsersLaunchStaysApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to launch as another user";
  const fs::path state = nobodys_folder();
  ASSERT_FALSE(state.empty());
  const fs::path theirs = state / kId;
  Probe& ours = start();
  ASSERT_EQ(read_line(ours), "instance");
  Probe& other = start({"from nobody"}, "/", kNobody, {{"XDG_STATE_HOME", state.string()}});
  auto line = read_line(other);
  if (!line && wait_exit(other) == 77) GTEST_SKIP() << "cannot run the probe as uid 65534 here";
  EXPECT_EQ(line, "instance");
  struct stat st {};
  ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::close(other.in);
  EXPECT_EQ(read_line(other), "released");
  // Our instance got nothing and still serves our own user.
  Probe& mine = start({"from root"});
  EXPECT_EQ(read_line(mine), "handed-over");
  auto launch = read_launch(ours);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, std::vector<std::string>{"from root"});
  fs::remove_all(state);
}

// A listener of uid 65534 at `sock`, whose file belongs to `file_owner`; it counts the bytes it is sent.
struct ForeignListener {
  pid_t pid = -1;
  int control = -1;  // closing it stops the listener
  int report = -1;   // one byte when it listens, then the count
};

ForeignListener start_foreign_listener(const fs::path& sock, uid_t file_owner) {
  ForeignListener l;
  int control[2], report[2];
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return l;
  l.pid = ::fork();
  if (l.pid == 0) {
    ::close(control[1]);
    ::close(report[0]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    // Bound first, then listening as the other user: that user is the peer a client sees.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chown(sock.c_str(), file_owner, file_owner) != 0 || ::chmod(sock.c_str(), 0777) != 0)
      ::_exit(3);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(77);
    if (::listen(fd, 8) != 0) ::_exit(3);
    (void)!::write(report[1], "r", 1);
    std::size_t total = 0;
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {control[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) break;
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      for (pollfd q{c, POLLIN, 0}; ::poll(&q, 1, 1000) > 0;) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
    (void)!::write(report[1], &total, sizeof total);
    ::_exit(0);
  }
  ::close(control[0]);
  ::close(report[1]);
  l.control = control[1];
  l.report = report[0];
  return l;
}

// Bytes the listener was sent; nullopt when it did not report.
std::optional<std::size_t> stop_foreign_listener(ForeignListener& l) {
  ::close(l.control);
  std::size_t total = 0;
  const bool got = ::read(l.report, &total, sizeof total) == sizeof total;
  ::close(l.report);
  int status = 0;
  ::waitpid(l.pid, &status, 0);
  return got ? std::optional<std::size_t>(total) : std::nullopt;
}

// Whatever another user has at the socket path (its socket, its listener behind our socket file, a link to its
// socket) never gets the launch; the launch becomes the instance and serves our own next launch.
TEST_F(InstanceTest, AnotherUsersListenerIsNeverSentTheLaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const fs::path elsewhere = nobodys_folder();
  ASSERT_FALSE(elsewhere.empty());
  struct Case {
    const char* name;
    uid_t file_owner;
    bool linked;
  };
  const Case cases[] = {
      {"their socket", kNobody, false},
      {"our socket file, their listener", ::geteuid(), false},
      {"a link to their socket", kNobody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path theirs = c.linked ? elsewhere / "their.sock" : socket_path();
    ForeignListener foreign = start_foreign_listener(theirs, c.file_owner);
    ASSERT_GT(foreign.pid, 0);
    char ready = 0;
    if (::read(foreign.report, &ready, 1) != 1) {
      (void)stop_foreign_listener(foreign);
      GTEST_SKIP() << "cannot listen as uid 65534 here";
    }
    if (c.linked) fs::create_symlink(theirs, socket_path());

    Probe& first = start({"--secret", "for us only"});
    EXPECT_EQ(read_line(first), "instance");
    EXPECT_EQ(stop_foreign_listener(foreign), std::optional<std::size_t>(0)) << "the other user was sent bytes";
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    Probe& second = start({"next"});
    EXPECT_EQ(read_line(second), "handed-over");
    auto launch = read_launch(first);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, std::vector<std::string>{"next"});
    ::close(first.in);
    EXPECT_EQ(wait_exit(first), 0);
    fs::remove(theirs);
  }
  fs::remove_all(elsewhere);
}

int raw_connect(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closes the connection within the timeout without sending anything.
bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(InstanceTest, ListenerSurvivesGarbageAndStuckClients) {
  Probe& first = start();
  ASSERT_EQ(read_line(first), "instance");
  const int silent = raw_connect(socket_path());
  const int garbage = raw_connect(socket_path());
  const int huge = raw_connect(socket_path());
  const int stalled = raw_connect(socket_path());
  ASSERT_GE(silent, 0);
  ASSERT_GE(garbage, 0);
  ASSERT_GE(huge, 0);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(::send(garbage, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  const std::string too_big = std::string(detail::kLaunchMagic) + "\xff\xff\xff\x7f";
  ASSERT_EQ(::send(huge, too_big.data(), too_big.size(), MSG_NOSIGNAL), 8);
  const std::string half = detail::encode_launch({"never finished"}, "/").substr(0, 14);
  ASSERT_EQ(::send(stalled, half.data(), half.size(), MSG_NOSIGNAL), 14);

  Probe& second = start({"real"});
  EXPECT_EQ(read_line(second), "handed-over");
  EXPECT_EQ(wait_exit(second), 0);
  auto launch = read_launch(first);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, std::vector<std::string>{"real"}) << "nothing of the broken clients is delivered";
  for (int fd : {silent, garbage, huge, stalled}) {
    EXPECT_TRUE(closed_by_peer(fd, 5s));
    ::close(fd);
  }
}

TEST(InstanceWire, DecodeRejectsBrokenPayloads) {
  const std::string good = detail::encode_launch({"a", "", std::string("b\0c", 3)}, "/w");
  const std::string payload = good.substr(8);
  auto decoded = detail::decode_launch(payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, (std::vector<std::string>{"a", "", std::string("b\0c", 3)}));
  EXPECT_EQ(decoded->cwd, "/w");
  EXPECT_EQ(good.substr(0, 4), detail::kLaunchMagic);

  for (std::size_t cut = 0; cut < payload.size(); ++cut)
    EXPECT_FALSE(detail::decode_launch(payload.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(detail::decode_launch(payload + "x")) << "trailing bytes";
  EXPECT_FALSE(detail::decode_launch(std::string("\xff\xff\xff\xff", 4) + payload.substr(4))) << "count too large";
}

// Another user reaching the socket (here through a folder opened up on purpose) is cut off unread; the same
// listener still serves its own user.
TEST(InstancePeer, OtherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  char tmpl[] = "/tmp/zb-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path sock = dir / "open.sock";
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0777), 0);
  ASSERT_EQ(::listen(listen_fd, 4), 0);

  std::mutex m;
  std::vector<std::vector<std::string>> calls;
  detail::OwnedFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto listener = detail::serve_instance_socket(listen_fd, std::move(dir_fd), "open.sock", {},
                                                [&](std::vector<std::string> args, std::string) {
                                                  std::lock_guard lock(m);
                                                  calls.push_back(std::move(args));
                                                });

  const std::string message = detail::encode_launch({"intruder"}, "/");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 cut off, 2 answered, 3 cannot connect, 4 no reaction, 77 cannot change user.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(77);
    const int fd = raw_connect(sock);
    if (fd < 0) ::_exit(3);
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) ::_exit(4);
    char ack[4];
    const ssize_t n = ::recv(fd, ack, sizeof ack, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    fs::remove_all(dir);
    GTEST_SKIP() << "this machine does not allow switching to uid 65534";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not cut off";

  const int own = raw_connect(sock);
  ASSERT_GE(own, 0);
  const std::string mine = detail::encode_launch({"mine"}, "/");
  ASSERT_EQ(::send(own, mine.data(), mine.size(), MSG_NOSIGNAL), static_cast<ssize_t>(mine.size()));
  char ack[4] = {};
  pollfd p{own, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 5000), 0);
  ASSERT_EQ(::recv(own, ack, sizeof ack, MSG_WAITALL), 4);
  EXPECT_EQ(std::string_view(ack, 4), detail::kAckMagic);
  ::close(own);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(calls, std::vector<std::vector<std::string>>{{"mine"}});
  }
  listener.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << "the listener removes its own socket";
  fs::remove_all(dir);
}

// Sets or unsets environment variables for one scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const Env& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(InstanceDir, RuntimeFolderMustBePrivateAndFallbackIsChecked) {
  const std::string id = "zb-test-dir-" + std::to_string(::getpid());
  char tmpl[] = "/tmp/zb-runtime-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path runtime = root / "runtime";
  const fs::path state = root / "home" / ".local" / "state";
  const fs::path fallback = state / id;
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ScopedEnv env({{"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_STATE_HOME", ""}, {"HOME", (root / "home").string()}});
  EXPECT_EQ(detail::instance_dir(id).value().path, runtime);

  // Open to others: not used. The fallback and its missing parents are made private.
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(detail::instance_dir(id).value().path, fallback);
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Our own fallback made public again is made private; a link or a file in its place is refused.
  ::chmod(fallback.c_str(), 0755);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(detail::instance_dir(id).value().path, fallback);
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(fallback);
  fs::create_directory_symlink(runtime, fallback);
  auto linked = detail::instance_dir(id);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, fallback.string() + " is not a folder of this user");
  fs::remove(fallback);
  { std::ofstream(fallback) << "x"; }
  auto file = detail::instance_dir(id);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, fallback.string() + " is not a folder of this user");

  // XDG_STATE_HOME wins over the home folder.
  const fs::path state_home = root / "state";
  ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  EXPECT_EQ(detail::instance_dir(id).value().path, state_home / id);
  fs::remove_all(root);
}

// Without a runtime folder, what another user puts in the shared temporary folder (where an instance folder used to
// be) cannot keep the launch from becoming the instance.
TEST_F(InstanceTest, SharedTemporaryFolderCannotBlockTheStart) {
  const fs::path old_place = "/tmp/" + kId + "-" + std::to_string(::geteuid());
  const fs::path state = dir_ / "state";
  struct Case {
    const char* name;
    std::function<bool()> plant;
  };
  const Case cases[] = {
      {"a folder of another user",
       [&] { return ::geteuid() == 0 && fs::create_directory(old_place) && ::chown(old_place.c_str(), kNobody, kNobody) == 0; }},
      {"a link", [&] { fs::create_directory_symlink("/", old_place); return true; }},
      {"a file", [&] { return static_cast<bool>(std::ofstream(old_place) << "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(old_place);
    if (!c.plant()) continue;
    Probe& p = start({}, {}, std::nullopt, {{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", state.string()}});
    EXPECT_EQ(read_line(p), "instance");
    EXPECT_TRUE(fs::is_socket(state / kId / (kId + ".instance.sock")));
    ::close(p.in);
    EXPECT_EQ(wait_exit(p), 0);
  }
  fs::remove_all(old_place);
}

// A home longer than a socket address can hold, up to thousands of bytes.
fs::path path_of_length(fs::path base, std::size_t length) {
  while (base.native().size() + 1 < length)
    base /= std::string(std::min<std::size_t>(200, length - base.native().size() - 1), 'h');
  return base;
}

// A su or ssh session has no runtime folder; the socket then lies in the home, whose length no socket address
// limits: the first launch is the instance, the next hands over, and a killed instance's socket is replaced.
TEST_F(InstanceTest, AnyHomeLengthWithoutRuntimeFolder) {
  for (const std::size_t length : {40u, 200u, 3000u}) {
    SCOPED_TRACE("home of " + std::to_string(length) + " bytes");
    const fs::path home = path_of_length(dir_ / "home", length);
    fs::create_directories(home);
    const fs::path folder = home / ".local" / "state" / kId;
    const fs::path sock = folder / (kId + ".instance.sock");
    const Env env = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", ""}};

    Probe& first = start({}, {}, std::nullopt, env);
    ASSERT_EQ(read_line(first), "instance");
    EXPECT_TRUE(fs::is_socket(sock));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Probe& second = start({"--open", "long home"}, home, std::nullopt, env);
    EXPECT_EQ(read_line(second), "handed-over");
    EXPECT_EQ(wait_exit(second), 0);
    auto launch = read_launch(first);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, (std::vector<std::string>{"--open", "long home"}));
    EXPECT_EQ(launch->cwd, home.string());

    kill_hard(first);
    ASSERT_TRUE(fs::is_socket(sock));
    Probe& successor = start({}, {}, std::nullopt, env);
    ASSERT_EQ(read_line(successor), "instance");
    Probe& next = start({"next"}, {}, std::nullopt, env);
    EXPECT_EQ(read_line(next), "handed-over");
    launch = read_launch(successor);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, std::vector<std::string>{"next"});
    ::close(successor.in);
    EXPECT_EQ(read_line(successor), "released");
    EXPECT_EQ(wait_exit(successor), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
  }
}

TEST_F(InstanceTest, ListenerLeavesASuccessorsSocketAlone) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  auto got = acquire_single_instance(kId, {}, "/", [](std::vector<std::string>, std::string) {});
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<InstanceListener>>(got));
  // Someone found it dead and put a new socket in its place.
  fs::remove(socket_path());
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  got = fw::Error{};
  EXPECT_TRUE(fs::is_socket(socket_path()));
  ::close(other);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
