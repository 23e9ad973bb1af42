#pragma once
// The three managed states that the shell's handlers and its supervisor thread share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework.hpp"
#include "locks.hpp"
#include "osproc/osproc.hpp"

namespace shell {

struct AgentProcess {
  locks::Mutex<std::optional<osproc::Child>> child;
};

struct AgentStatus {
  std::optional<std::string> agent_version;
  bool registered = false;
  bool frpc_running = false;
  std::optional<std::uint64_t> tunnel_count;
  bool operator==(const AgentStatus&) const = default;
};

struct AgentStatusState {
  locks::Mutex<AgentStatus> status;
};

struct AutostartItem {
  locks::Mutex<std::shared_ptr<fw::CheckMenuItem>> item;
};

}  // namespace shell
