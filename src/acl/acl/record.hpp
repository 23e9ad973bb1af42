#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <variant>

#include "acl/error.hpp"
#include "acl/grants.hpp"
#include "acl/manifest.hpp"
#include "locks.hpp"

namespace acl {

// Scope values the framework has worked out for grants, kept so each is computed once.
struct ScopeCache {
  OrderedMap<ScopeValues> values;
};

// Everything that governs page calls, handed to the framework whole and read-only afterwards; only the
// scope stores change, each behind its own lock.
struct PermissionRecord {
  ManifestTable manifests;
  ResolvedGrants grants;
  std::map<std::uint64_t, std::unique_ptr<locks::Mutex<ScopeCache>>> command_scope_stores;  // one per command scope
  mutable locks::Mutex<ScopeCache> global_scope_store;
};

// Builds the manifest table, then the grants from it; an error means a reference or a pattern is broken.
std::variant<std::shared_ptr<PermissionRecord>, Error> build_permission_record();

}  // namespace acl
