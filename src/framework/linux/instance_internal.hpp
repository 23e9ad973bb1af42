#pragma once
// The pieces of the single-instance facility below acquire_single_instance, open to the tests so that they can put
// a listener where another user can reach it and speak the wire format directly.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../instance_message.hpp"
#include "platform.hpp"

namespace fw::platform::detail {

// A launch on the wire, the same as on Windows (instance_message.hpp).
using instance_message::decode_launch;
using instance_message::encode_launch;
using instance_message::kAckMagic;
using instance_message::kLaunchMagic;
using instance_message::kMaxPayload;
using instance_message::Launch;

// A descriptor that its owner closes.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int owned) : fd(owned) {}
  OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The folder that holds the socket, open: $XDG_RUNTIME_DIR when it is ours and 0700, else <state home>/<identifier>
// (made 0700). Its entries are reached through the descriptor, so the folder checked is the folder used and a home
// of any length still gives a socket address that fits.
struct InstanceDir {
  OwnedFd fd;
  std::filesystem::path path;  // for messages
  // What stands for the folder in a socket address: /proc's link to the descriptor, or the path without /proc.
  std::string reach;
};
Result<InstanceDir> instance_dir(const std::string& identifier);

// Serves a socket that already listens as `socket_name` in the folder `dir` and takes both descriptors; dropping
// the listener removes that socket, under the lock file `lock_name` when one is given.
std::shared_ptr<InstanceListener> serve_instance_socket(int listen_fd, OwnedFd dir, std::string socket_name,
                                                        std::string lock_name, SecondLaunch on_second_launch);

}  // namespace fw::platform::detail
