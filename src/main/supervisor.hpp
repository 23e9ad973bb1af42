#pragma once
// The supervisor's pieces that touch the application or the agent's pipes; the thread bodies of one run.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel.hpp"
#include "framework.hpp"
#include "osproc/osproc.hpp"
#include "supervisor_steps.hpp"

namespace shell {

// The upgrade copy's path, or the path facility's error. Creates nothing.
fw::Result<std::filesystem::path> upgrade_agent_path(const fw::AppHandle& app);

// Keeps the last lines of the agent's standard error; lines that are not UTF-8 are skipped.
void collect_agent_stderr(std::shared_ptr<AgentErrorLines> lines, osproc::Pipe pipe);
// The agent's output lines of one read, in order, stored end to end: a burst of lines costs few hand-overs and
// allocations. Line i runs from the end of line i - 1 (or 0) to ends[i].
struct LineBatch {
  std::string text;
  std::vector<std::size_t> ends;
};
// Sends the agent's output lines into the channel until the output ends, a line is not UTF-8, or the receiver goes.
void forward_agent_stdout(channel::Sender<LineBatch> lines, osproc::Pipe pipe);

// Replaces the stored status and updates the tray icon from it.
void apply_agent_status(const fw::AppHandle& app, const AgentStatus& status);

}  // namespace shell
