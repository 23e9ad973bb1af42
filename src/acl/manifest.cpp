#include "acl/manifest.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace acl {
namespace {

struct ExtraPermission {
  std::string_view identifier;
  std::vector<std::string_view> allowed;
  std::vector<std::string_view> denied;
};

struct ManifestSource {
  std::string_view set_key;
  std::vector<std::string_view> default_set;
  std::vector<std::string_view> commands;
  std::vector<ExtraPermission> extras;
};

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

Permission permission(std::string identifier, std::vector<std::string> allowed, std::vector<std::string> denied) {
  Permission p;
  p.identifier = std::move(identifier);
  p.allowed_commands = std::move(allowed);
  p.denied_commands = std::move(denied);
  return p;
}

Manifest build_manifest(const ManifestSource& source) {
  Manifest manifest;
  manifest.default_set = PermissionSet{"default", "", to_strings(source.default_set)};

  std::vector<Permission> permissions;
  for (const auto command : source.commands) {
    permissions.push_back(permission("allow-" + hyphenated(command), {std::string(command)}, {}));
    permissions.push_back(permission("deny-" + hyphenated(command), {}, {std::string(command)}));
  }
  for (const auto& extra : source.extras) {
    permissions.push_back(
        permission(std::string(extra.identifier), to_strings(extra.allowed), to_strings(extra.denied)));
  }
  std::sort(permissions.begin(), permissions.end(),
            [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
  for (auto& p : permissions) {
    std::string key = p.identifier;
    manifest.permissions.emplace(std::move(key), std::move(p));
  }
  return manifest;
}

struct Expander {
  const ManifestTable& table;
  Expansion out;
  std::vector<std::pair<std::string, std::string>> open_sets;  // (set key, set identifier) being expanded

  std::optional<Error> set(std::string_view set_key, const PermissionSet& set) {
    const auto here = std::pair{std::string(set_key), set.identifier};
    if (std::find(open_sets.begin(), open_sets.end(), here) != open_sets.end()) {
      return Error{"permission set \"" + here.first + ":" + here.second + "\" includes itself"};
    }
    open_sets.push_back(here);
    for (const auto& reference : set.permissions) {
      if (auto error = this->reference(set_key, reference)) return error;
    }
    open_sets.pop_back();
    return std::nullopt;
  }

  std::optional<Error> reference(std::string_view own_key, std::string_view reference) {
    std::string_view key = own_key;
    std::string_view identifier = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      key = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const auto unknown = [&] { return Error{"unknown permission reference \"" + std::string(reference) + "\""}; };
    const auto manifest = table.find(key);
    if (manifest == table.end()) return unknown();
    const Manifest& m = manifest->second;
    if (identifier == "default" && m.default_set) return set(key, *m.default_set);
    if (const auto p = m.permissions.find(identifier); p != m.permissions.end()) {
      for (const auto& command : p->second.allowed_commands) out.allowed.push_back(command_key(key, command));
      for (const auto& command : p->second.denied_commands) out.denied.push_back(command_key(key, command));
      return std::nullopt;
    }
    if (const auto s = m.permission_sets.find(identifier); s != m.permission_sets.end()) return set(key, s->second);
    return unknown();
  }
};

}  // namespace

ManifestTable build_manifest_table() {
  const std::vector<ManifestSource> sources = {
#include "manifests.inc"
  };
  ManifestTable table;
  for (const auto& source : sources) table.emplace(std::string(source.set_key), build_manifest(source));
  return table;
}

std::vector<std::string> commands_of(const Manifest& manifest) {
  std::vector<std::string> commands;
  std::set<std::string, std::less<>> seen;
  for (const auto& [identifier, permission] : manifest.permissions) {
    for (const auto* list : {&permission.allowed_commands, &permission.denied_commands}) {
      for (const auto& command : *list) {
        if (seen.insert(command).second) commands.push_back(command);
      }
    }
  }
  return commands;
}

std::string command_key(std::string_view set_key, std::string_view command) {
  constexpr std::string_view core = "core:";
  if (set_key.starts_with(core)) set_key.remove_prefix(core.size());
  std::string key = "plugin:";
  key.append(set_key).append("|").append(command);
  return key;
}

std::variant<Expansion, Error> expand(const ManifestTable& table, std::string_view set_key, const PermissionSet& set) {
  Expander expander{table, {}, {}};
  if (auto error = expander.set(set_key, set)) return *error;
  return std::move(expander.out);
}

std::variant<Expansion, Error> expand_default(const ManifestTable& table, std::string_view set_key) {
  const auto manifest = table.find(set_key);
  if (manifest == table.end() || !manifest->second.default_set) {
    return Error{"no default permission set for \"" + std::string(set_key) + "\""};
  }
  return expand(table, set_key, *manifest->second.default_set);
}

}  // namespace acl
