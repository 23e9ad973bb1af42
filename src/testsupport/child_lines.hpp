#pragma once
// A test's child whose output lines arrive on a channel, read on a thread of their own so that a test can wait for a
// line with a limit. The consumer links zb_osproc, zb_linereader and zb_channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "channel/channel.hpp"
#include "linereader/linereader.hpp"
#include "osproc/osproc.hpp"

namespace testsupport {

// Aborts the test program when the child cannot be started: nothing after that could mean anything.
inline std::pair<osproc::Child, channel::Receiver<std::string>> spawn_with_lines(
    const osproc::SpawnRequest& request) {
  auto r = osproc::spawn(request);
  if (auto* e = std::get_if<osproc::Error>(&r)) {
    ADD_FAILURE() << e->message;
    std::abort();
  }
  auto child = std::move(std::get<osproc::Child>(r));
  auto [tx, rx] = channel::make<std::string>();
  if (osproc::run_detached([pipe = std::move(*child.stdout_pipe), tx = std::move(tx)]() mutable {
        linereader::read_lines(pipe, [&](std::string&& line) { return tx.send(std::move(line)); });
      })) {
    ADD_FAILURE() << "cannot start the reader";
    std::abort();
  }
  child.stdout_pipe.reset();
  return {std::move(child), std::move(rx)};
}

}  // namespace testsupport
