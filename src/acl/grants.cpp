#include "acl/grants.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

namespace acl {
namespace {

std::variant<CommandGrant, Error> main_window_grant() {
  auto window = Glob::compile(granted_window);
  if (auto* error = std::get_if<Error>(&window)) return std::move(*error);
  return CommandGrant{LocalContext{}, {std::get<Glob>(std::move(window))}, {}, std::nullopt};
}

// Inserts the keys in byte order, each with a list of one entry compiled on its own.
std::optional<Error> fill(GrantMap& map, const std::set<std::string, std::less<>>& keys) {
  for (const auto& key : keys) {
    auto grant = main_window_grant();
    if (auto* error = std::get_if<Error>(&grant)) return std::move(*error);
    map.emplace(key, std::vector<CommandGrant>{std::get<CommandGrant>(std::move(grant))});
  }
  return std::nullopt;
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Glob& g) { return g.matches(label); });
}

bool fits(const CommandGrant& grant, const CallOrigin& origin) {
  const bool context_fits = std::visit(
      [&](const auto& context) {
        if constexpr (std::is_same_v<std::decay_t<decltype(context)>, LocalContext>) {
          return origin.local;
        } else {
          return context.compiled.matches(origin.url);
        }
      },
      grant.context);
  return context_fits &&
         (any_matches(grant.webviews, origin.webview_label) || any_matches(grant.windows, origin.window_label));
}

}  // namespace

std::variant<ResolvedGrants, Error> resolve_grants(const ManifestTable& table) {
  std::set<std::string, std::less<>> allowed;
  std::set<std::string, std::less<>> denied;
  for (const auto set_key : granted_sets) {
    auto expansion = expand_default(table, set_key);
    if (auto* error = std::get_if<Error>(&expansion)) return std::move(*error);
    auto& e = std::get<Expansion>(expansion);
    allowed.insert(std::make_move_iterator(e.allowed.begin()), std::make_move_iterator(e.allowed.end()));
    denied.insert(std::make_move_iterator(e.denied.begin()), std::make_move_iterator(e.denied.end()));
  }
  ResolvedGrants grants;
  if (auto error = fill(grants.allowed, allowed)) return std::move(*error);
  if (auto error = fill(grants.denied, denied)) return std::move(*error);
  return grants;
}

bool is_allowed(const ResolvedGrants& grants, std::string_view command_key, const CallOrigin& origin) {
  const auto entries = grants.allowed.find(command_key);
  if (entries == grants.allowed.end()) return false;
  if (grants.denied.contains(command_key)) return false;
  return std::any_of(entries->second.begin(), entries->second.end(),
                     [&](const CommandGrant& grant) { return fits(grant, origin); });
}

}  // namespace acl
