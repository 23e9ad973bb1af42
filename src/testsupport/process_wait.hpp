#pragma once
// Waits for a child of a test without blocking forever.
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <variant>

#include "osproc/osproc.hpp"

namespace testsupport {

// try_wait until the process ends or the limit passes; nullopt if still running.
inline std::optional<std::uint32_t> wait_at_most(osproc::ProcessHandle& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto r = osproc::try_wait(p);
    if (auto* code = std::get_if<std::optional<std::uint32_t>>(&r); code && *code) return *code;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace testsupport
