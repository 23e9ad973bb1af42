#pragma once
// The agent supervisor's steps that need no running agent: reading a status line, finding the panel address,
// deciding how a run ended, the texts it shows and the files and command line it prepares.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locks.hpp"
#include "osproc/osproc.hpp"
#include "state.hpp"

namespace shell {

inline constexpr std::string_view kAgentExeName = "zelbarion-agent.exe";
inline constexpr std::string_view kStatusPrefix = "AGENT_STATUS: ";
inline constexpr std::size_t kErrorLinesKept = 30;
inline constexpr std::uint32_t kUpgradedExitCode = 42;
inline constexpr const char* kNoErrorLinesText = "Agent 进程已退出，请重新打开应用。";

// ---- output lines

// The status a line carries, or nothing when it is an ordinary line (no prefix, or JSON that does not parse).
std::optional<AgentStatus> read_status_line(std::string_view line);
// The four fields of one JSON text (a whole value with only JSON white space around it), or nothing when it is not
// JSON. A value that is not an object gives the default status.
std::optional<AgentStatus> parse_agent_status(std::string_view json);

// The text that may be the panel address: from the first "http://" (else the first "https://") to the end of the
// line, trailing Unicode white space removed. Nothing when the line holds neither.
std::optional<std::string_view> find_panel_address(std::string_view line);
// Removes every code point with the Unicode White_Space property from the end.
std::string_view trim_trailing_unicode_space(std::string_view text);

// The last lines of the agent's standard error of one run.
struct AgentErrorLines {
  locks::Mutex<std::deque<std::string>> lines;
  // Set once the collector has reached the end of the error output.
  std::mutex end_mutex;
  std::condition_variable end_changed;
  bool ended = false;
};
void mark_error_output_ended(AgentErrorLines& errors);
// True when the collector ended within `limit`. An agent's last words race its exit; this gives them a moment.
bool wait_error_output_ended(AgentErrorLines& errors, std::chrono::milliseconds limit);
// Appends, dropping the oldest so at most kErrorLinesKept remain.
void append_error_line(std::deque<std::string>& lines, std::string line);
// What a failed run shows: the kept lines joined by LF, or the default text when there are none.
std::string failure_text(const std::deque<std::string>& lines);

// ---- end of a run
enum class RunEnd {
  upgrade_restart,
  normal_end,
  abnormal_after_address,  // logged, then shown like a failure
  failure_end,
};
RunEnd decide_run_end(std::optional<std::uint32_t> exit_code, bool accepted);

// ---- launch
struct AgentPaths {
  std::filesystem::path upgrade;    // application data / bin / zelbarion-agent.exe
  std::filesystem::path resource;   // resource folder / zelbarion-agent.exe
  std::filesystem::path resources;  // resource folder / resources / zelbarion-agent.exe
};
std::filesystem::path upgrade_path_in(const std::filesystem::path& app_data_dir);
std::filesystem::path resource_candidate(const std::filesystem::path& resource_dir);
std::filesystem::path resources_candidate(const std::filesystem::path& resource_dir);
std::filesystem::path config_path_in(const std::filesystem::path& app_data_dir);
// The folder holding the configuration file; "." when the path names none.
std::filesystem::path working_dir_for(const std::filesystem::path& config_path);

// Anything of that name counts, a folder too; unreadable metadata counts as missing.
bool path_exists(const std::filesystem::path& path);
// The first existing candidate; an absent upgrade path is skipped.
std::optional<std::filesystem::path> choose_agent_executable(const std::optional<std::filesystem::path>& upgrade,
                                                             const std::filesystem::path& resource,
                                                             const std::filesystem::path& resources);

std::string not_found_text(const std::filesystem::path& resource, const std::filesystem::path& resources);
std::string stage_text_script();

// The agent's arguments after its program path.
std::vector<std::string> agent_arguments(const std::filesystem::path& config_path,
                                         const std::filesystem::path& upgrade_path);

// The server host the build was configured with.
std::string_view server_host();
// The agent's default configuration, byte for byte.
std::string default_config_text(std::string_view host);

// Creates the folder with its missing parents; the folder itself, when it is created here, is the user's alone.
// Empty on success, else the error's text.
std::optional<std::string> create_app_data_dir(const std::filesystem::path& dir);
// Writes `text` to `path` only when nothing of that name exists. The file is created readable by the user alone and
// appears whole or not at all; an existing file is never replaced. Empty on success, else the error's text.
std::optional<std::string> write_config_if_missing(const std::filesystem::path& path, std::string_view text);

// Whether a start failure gets the hint about security software blocking the agent.
bool start_failure_gets_hint(const osproc::Error& error);
std::string start_failure_detail(const osproc::Error& error);
// The same with the hint chosen by the caller (tests reach the hinted form on every platform).
std::string start_failure_detail(const osproc::Error& error, bool with_hint);
std::string start_failure_text(const std::filesystem::path& executable, const osproc::Error& error);

}  // namespace shell
