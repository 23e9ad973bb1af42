// The status-line reader: whatever the agent prints, the fields read from a status line are those of a full JSON
// parse of the same text, also when the text's members follow members that set every field. Its time stays linear:
// libFuzzer's per-input timeout and slow-unit report catch the rest.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "supervisor_steps.hpp"

namespace {

// Deep nesting in the full parse costs far more than the reader spends; beyond this only the reader runs.
constexpr std::size_t kDomLimit = 16384;

// Put before an object's own members: every field is then set when those members come, so any of the four keys among
// them is a repeated key, whatever its value (a repeat is otherwise rare, and no coverage tells it from a first use).
constexpr std::string_view kSetAll = R"({"agentVersion":"0","registered":true,"frpcRunning":true,"tunnelCount":0,)";

std::optional<shell::AgentStatus> expected_status(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (doc.is_discarded()) return std::nullopt;
  shell::AgentStatus status;
  if (!doc.is_object()) return status;
  // The full parse keeps the last of duplicate keys, as the reader does.
  if (auto it = doc.find("agentVersion"); it != doc.end() && it->is_string()) status.agent_version = it->get<std::string>();
  if (auto it = doc.find("registered"); it != doc.end() && it->is_boolean()) status.registered = it->get<bool>();
  if (auto it = doc.find("frpcRunning"); it != doc.end() && it->is_boolean()) status.frpc_running = it->get<bool>();
  if (auto it = doc.find("tunnelCount"); it != doc.end()) {
    if (it->is_number_unsigned()) status.tunnel_count = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      status.tunnel_count = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto status = shell::parse_agent_status(text);
  const std::string line = std::string(shell::kStatusPrefix) + std::string(text);
  ZB_FUZZ_CHECK(shell::read_status_line(line) == status);
  // Without the exact prefix it is an ordinary line.
  if (!text.starts_with(shell::kStatusPrefix)) ZB_FUZZ_CHECK(!shell::read_status_line(text));
  if (size <= kDomLimit) ZB_FUZZ_CHECK(status == expected_status(text));
  if (const auto open = text.find_first_not_of(" \t\r\n");
      open != std::string_view::npos && text[open] == '{' && size + kSetAll.size() <= kDomLimit) {
    const std::string repeated = std::string(kSetAll) + std::string(text.substr(open + 1));
    ZB_FUZZ_CHECK(shell::parse_agent_status(repeated) == expected_status(repeated));
  }
  return 0;
}
