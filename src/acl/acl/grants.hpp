#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/error.hpp"
#include "acl/glob.hpp"
#include "acl/manifest.hpp"

namespace acl {

// The program's own content, served from the embedded assets.
struct LocalContext {
  bool operator==(const LocalContext&) const = default;
};

// Content whose address matches `compiled` (a glob over the whole URL text).
struct RemoteContext {
  std::string pattern;
  Glob compiled;
  bool operator==(const RemoteContext&) const = default;
};

using ExecutionContext = std::variant<LocalContext, RemoteContext>;

struct CommandGrant {
  ExecutionContext context;
  std::vector<Glob> windows;   // over window labels
  std::vector<Glob> webviews;  // over webview labels
  std::optional<std::uint64_t> scope_key;

  bool operator==(const CommandGrant&) const = default;
};

struct ScopeValues {
  std::vector<JsonText> allow;
  std::vector<JsonText> deny;
  bool operator==(const ScopeValues&) const = default;
};

using GrantMap = OrderedMap<std::vector<CommandGrant>>;

struct ResolvedGrants {
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  OrderedMap<ScopeValues> global_scopes;

  bool operator==(const ResolvedGrants&) const = default;
};

// The manifests whose default sets the program grants.
inline constexpr std::array<std::string_view, 5> granted_sets = {"core", "autostart", "dialog", "process", "updater"};

// The label of the one window that may call granted commands.
inline constexpr std::string_view granted_window = "main";

// Expands the granted default sets: every allowed key gets one grant for local content in the window "main",
// every denied key one such deny entry. Fails when a reference does not resolve or a pattern does not compile.
std::variant<ResolvedGrants, Error> resolve_grants(const ManifestTable& table);

// Facts about a call that the page cannot forge; the bridge fills them from the calling frame.
struct CallOrigin {
  bool local = false;         // the calling frame's origin is the embedded-asset scheme
  std::string url;            // the calling frame's address (used against remote patterns)
  std::string window_label;   // the window that holds the calling webview
  std::string webview_label;  // the calling webview
};

// A call runs only when its key is allowed, is not denied, and some allowed entry fits the origin: its
// context fits (local content, or a URL matching the remote pattern) and the webview label matches one of
// its webview patterns or the window label one of its window patterns.
bool is_allowed(const ResolvedGrants& grants, std::string_view command_key, const CallOrigin& origin);

}  // namespace acl
