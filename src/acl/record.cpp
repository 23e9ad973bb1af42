#include "acl/record.hpp"

#include <utility>

namespace acl {

std::variant<std::shared_ptr<PermissionRecord>, Error> build_permission_record() {
  auto record = std::make_shared<PermissionRecord>();
  record->manifests = build_manifest_table();
  auto resolved = resolve_grants(record->manifests);
  if (auto* error = std::get_if<Error>(&resolved)) return std::move(*error);
  record->grants = std::get<ResolvedGrants>(std::move(resolved));
  for (const auto& [key, values] : record->grants.command_scopes) {
    record->command_scope_stores.emplace(key, std::make_unique<locks::Mutex<ScopeCache>>());
  }
  return record;
}

}  // namespace acl
