#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/error.hpp"

namespace acl {

// JSON values are kept as their serialized text: none occurs in the table, and the layer that would act on
// them owns the JSON library.
using JsonText = std::string;

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<JsonText>> allowed_scope;
  std::optional<std::vector<JsonText>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;  // positive when present

  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // references, in stored order

  bool operator==(const PermissionSet&) const = default;
};

// Keys compare byte by byte (a key that is a prefix of another sorts first); std::less<> only adds
// lookups by string_view.
template <typename T>
using OrderedMap = std::map<std::string, T, std::less<>>;

struct Manifest {
  std::optional<PermissionSet> default_set;
  OrderedMap<Permission> permissions;
  OrderedMap<PermissionSet> permission_sets;
  std::optional<JsonText> global_scope_schema;

  bool operator==(const Manifest&) const = default;
};

using ManifestTable = OrderedMap<Manifest>;

// The 14 manifests of the page-call groups, from the data compiled in (config/permissions/manifests.inc).
ManifestTable build_manifest_table();

// The commands a manifest's permissions name, each once, in the order of the permissions map.
std::vector<std::string> commands_of(const Manifest& manifest);

// "plugin:" + set key without a leading "core:" + "|" + command.
std::string command_key(std::string_view set_key, std::string_view command);

struct Expansion {
  std::vector<std::string> allowed;  // command keys, in the order the references yield them
  std::vector<std::string> denied;
};

// Expands a permission set of the manifest under `set_key` into command keys. A bare reference names a
// permission (or else a named set) of that manifest; a qualified one "<key>:<identifier>" names an entry of
// the manifest <key>, where "default" is its default set. Unknown references and cycles are errors.
std::variant<Expansion, Error> expand(const ManifestTable& table, std::string_view set_key, const PermissionSet& set);

// Expands the default set of the manifest under `set_key`.
std::variant<Expansion, Error> expand_default(const ManifestTable& table, std::string_view set_key);

}  // namespace acl
