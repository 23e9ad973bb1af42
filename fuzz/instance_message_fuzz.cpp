// The single-instance hand-over: whatever bytes a peer of this user sends before it closes its side, the listener
// answers exactly the well-formed launches, hands on exactly their arguments, lets go of the peer and keeps serving
// the next launch.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "check.hpp"
#include "instance_internal.hpp"

namespace detail = fw::platform::detail;

namespace {

// The listener gives up on any peer after a few seconds of its own; still holding one long after that, it is stuck.
// How fast it lets go of a peer that has sent everything shows as libFuzzer's slowest input, not as a check here,
// since a loaded machine can stall any thread for a while.
constexpr int kStuckMs = 30000;

struct Received {
  std::mutex mutex;
  std::vector<detail::Launch> launches;
};

struct Listener {
  std::filesystem::path socket_path;
  std::shared_ptr<fw::platform::InstanceListener> handle;
  Received received;
};

Listener& listener() {
  static Listener* l = [] {
    auto* made = new Listener;
    char dir[] = "/tmp/zb-fuzz-instance-XXXXXX";
    ZB_FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    made->socket_path = std::filesystem::path(dir) / "s.sock";
    // libFuzzer ends a bounded run with exit(); the folder goes with it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(listener().socket_path.parent_path(), ignored);
    });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, made->socket_path.c_str());
    ZB_FUZZ_CHECK(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::listen(fd, 16) == 0);
    made->handle = detail::serve_instance_socket(fd, detail::OwnedFd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                                                 "s.sock", "s.lock",
                                                 [made](std::vector<std::string> args, std::string cwd) {
                                                   std::lock_guard hold(made->received.mutex);
                                                   made->received.launches.push_back({std::move(args), cwd});
                                                 });
    return made;
  }();
  return *l;
}

// Sends `bytes`, closes the sending side and collects the answer until the listener closes the connection.
std::string exchange(std::string_view bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, listener().socket_path.c_str());
  ZB_FUZZ_CHECK(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the listener may refuse before reading everything
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kStuckMs);
    ZB_FUZZ_CHECK(ready != 0);  // still holding on to a peer that has nothing more to say
    if (ready < 0) continue;
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return answer;
}

std::vector<detail::Launch> take_launches() {
  std::lock_guard hold(listener().received.mutex);
  return std::exchange(listener().received.launches, {});
}

std::uint32_t u32_at(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
  return v;
}

// The launch a message carries: the frame, then a payload that encodes back to exactly its own bytes.
std::optional<detail::Launch> expected_launch(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 4) != detail::kLaunchMagic) return std::nullopt;
  const std::uint32_t size = u32_at(bytes, 4);
  if (size > detail::kMaxPayload || bytes.size() - 8 < size) return std::nullopt;
  auto launch = detail::decode_launch(bytes.substr(8, size));
  if (launch) ZB_FUZZ_CHECK(detail::encode_launch(launch->args, launch->cwd) == bytes.substr(0, 8 + size));
  return launch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto want = expected_launch(bytes);
  const std::string answer = exchange(bytes);
  // The callback runs before the answer is written, so it has happened once the connection is closed.
  const auto got = take_launches();
  if (want) {
    ZB_FUZZ_CHECK(answer == detail::kAckMagic);
    ZB_FUZZ_CHECK(got.size() == 1 && got[0].args == want->args && got[0].cwd == want->cwd);
  } else {
    ZB_FUZZ_CHECK(answer.empty() && got.empty());
  }

  // Still serving: an ordinary launch goes through.
  static unsigned round = 0;
  if (++round % 16 == 0) {
    const std::vector<std::string> args = {"zelbarion-agent-desktop", "--minimized"};
    ZB_FUZZ_CHECK(exchange(detail::encode_launch(args, "/")) == detail::kAckMagic);
    const auto after = take_launches();
    ZB_FUZZ_CHECK(after.size() == 1 && after[0].args == args && after[0].cwd == "/");
  }
  return 0;
}
