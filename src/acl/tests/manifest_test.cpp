#include "acl/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const acl::ManifestTable& table() {
  static const acl::ManifestTable t = acl::build_manifest_table();
  return t;
}

acl::Expansion expand_ok(std::string_view set_key) {
  auto e = acl::expand_default(table(), set_key);
  if (auto* error = std::get_if<acl::Error>(&e)) ADD_FAILURE() << error->message;
  return std::get<acl::Expansion>(std::move(e));
}

Strings prefixed(const std::string& prefix, const Strings& names) {
  Strings out;
  for (const auto& n : names) out.push_back(prefix + n);
  return out;
}

TEST(ManifestTable, SetKeysInByteOrder) {
  Strings keys;
  for (const auto& [key, manifest] : table()) keys.push_back(key);
  EXPECT_EQ(keys,
            (Strings{"autostart", "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                     "core:resources", "core:tray", "core:webview", "core:window", "dialog", "process", "updater"}));
}

struct Counts {
  const char* set_key;
  std::size_t commands;
  std::size_t permissions;
  std::size_t default_entries;
};

TEST(ManifestTable, CountsAndShapeOfEveryManifest) {
  const Counts expected[] = {
      {"autostart", 3, 6, 3},    {"core", 0, 0, 9},           {"core:app", 15, 30, 8},      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},  {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12}, {"core:webview", 18, 36, 4}, {"core:window", 78, 156, 28}, {"dialog", 3, 10, 3},
      {"process", 2, 4, 2},      {"updater", 4, 8, 4},
  };
  ASSERT_EQ(table().size(), std::size(expected));
  for (const auto& c : expected) {
    SCOPED_TRACE(c.set_key);
    const auto it = table().find(c.set_key);
    ASSERT_NE(it, table().end());
    const acl::Manifest& m = it->second;
    EXPECT_EQ(acl::commands_of(m).size(), c.commands);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), c.default_entries);
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());

    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description || p.allowed_scope || p.denied_scope || p.platforms || p.version);
      EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u);
    }
    // Default sets list only "allow-" permissions, none of them repeated.
    for (const auto& ref : m.default_set->permissions) {
      if (c.set_key == std::string_view("core")) continue;
      EXPECT_TRUE(ref.starts_with("allow-")) << ref;
      EXPECT_TRUE(m.permissions.contains(ref)) << ref;
    }
  }
}

TEST(ManifestTable, RegularPermissionsFollowTheRule) {
  // For every command outside the dialog extras: exactly the allow/deny pair, hyphenated, one command each.
  for (const auto& [key, m] : table()) {
    for (const auto& command : acl::commands_of(m)) {
      SCOPED_TRACE(key + " " + command);
      std::string id = command;
      for (auto& ch : id) ch = ch == '_' ? '-' : ch;
      const auto allow = m.permissions.find("allow-" + id);
      const auto deny = m.permissions.find("deny-" + id);
      ASSERT_NE(allow, m.permissions.end());
      ASSERT_NE(deny, m.permissions.end());
      EXPECT_EQ(allow->second.allowed_commands, Strings{command});
      EXPECT_TRUE(allow->second.denied_commands.empty());
      EXPECT_EQ(deny->second.denied_commands, Strings{command});
      EXPECT_TRUE(deny->second.allowed_commands.empty());
    }
  }
  // The hyphen belongs to the identifier only.
  EXPECT_EQ(table().at("autostart").permissions.at("allow-is-enabled").allowed_commands, Strings{"is_enabled"});
  EXPECT_EQ(table().at("core:window").permissions.at("deny-set-title-bar-style").denied_commands,
            Strings{"set_title_bar_style"});
}

TEST(ManifestTable, CommandsInPermissionOrder) {
  EXPECT_EQ(acl::commands_of(table().at("updater")), (Strings{"check", "download", "download_and_install", "install"}));
  EXPECT_EQ(acl::commands_of(table().at("core:event")), (Strings{"emit", "emit_to", "listen", "unlisten"}));
  const auto window = acl::commands_of(table().at("core:window"));
  EXPECT_EQ(window.front(), "activity_name");
  EXPECT_EQ(window.back(), "unminimize");
  // The map holds the 78 "allow-" permissions followed by the 78 "deny-" ones.
  const auto& perms = table().at("core:window").permissions;
  EXPECT_EQ(std::next(perms.begin(), 77)->first, "allow-unminimize");
  EXPECT_EQ(std::next(perms.begin(), 78)->first, "deny-activity-name");
}

TEST(ManifestTable, DefaultSetsKeepStoredOrder) {
  const auto refs = [](const char* key) { return table().at(key).default_set->permissions; };
  EXPECT_EQ(refs("updater"), (Strings{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(refs("dialog"), (Strings{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(refs("autostart"), (Strings{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(refs("core:window").front(), "allow-get-all-windows");
  EXPECT_EQ(refs("core:window").back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(refs("core:tray").front(), "allow-new");
  EXPECT_EQ(refs("core"), (Strings{"core:path:default", "core:event:default", "core:window:default",
                                   "core:webview:default", "core:app:default", "core:image:default",
                                   "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(ManifestTable, DialogExtrasNameMessage) {
  const auto& perms = table().at("dialog").permissions;
  Strings ids;
  for (const auto& [id, p] : perms) ids.push_back(id);
  EXPECT_EQ(ids, (Strings{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save", "deny-ask",
                          "deny-confirm", "deny-message", "deny-open", "deny-save"}));
  for (const char* id : {"allow-ask", "allow-confirm"}) {
    EXPECT_EQ(perms.at(id).allowed_commands, Strings{"message"}) << id;
    EXPECT_TRUE(perms.at(id).denied_commands.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm"}) {
    EXPECT_EQ(perms.at(id).denied_commands, Strings{"message"}) << id;
    EXPECT_TRUE(perms.at(id).allowed_commands.empty()) << id;
  }
}

TEST(ManifestTable, CoreHasNoPermissionsButExpandsTo92Keys) {
  const auto& core = table().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_FALSE(core.permissions.contains("allow-version"));
  const auto e = expand_ok("core");
  EXPECT_EQ(e.allowed.size(), 92u);
  EXPECT_TRUE(e.denied.empty());
  // Area by area, in the stored order of the references.
  EXPECT_EQ(e.allowed.front(), "plugin:path|resolve_directory");
  EXPECT_EQ(e.allowed.back(), "plugin:tray|set_show_menu_on_left_click");
}

struct ExpansionCase {
  const char* set_key;
  Strings allowed;
};

TEST(Expansion, DefaultSetsYieldTheirCommandKeysInStoredOrder) {
  const ExpansionCase cases[] = {
      {"core:resources", {"plugin:resources|close"}},
      {"core:webview", prefixed("plugin:webview|",
                                {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"})},
      {"autostart", prefixed("plugin:autostart|", {"enable", "disable", "is_enabled"})},
      {"dialog", prefixed("plugin:dialog|", {"message", "save", "open"})},
      {"process", prefixed("plugin:process|", {"exit", "restart"})},
      {"updater", prefixed("plugin:updater|", {"check", "download", "install", "download_and_install"})},
      {"core:tray", prefixed("plugin:tray|", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                              "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                                              "set_icon_with_as_template", "set_show_menu_on_left_click"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_key);
    const auto e = expand_ok(c.set_key);
    EXPECT_EQ(e.allowed, c.allowed);
    EXPECT_TRUE(e.denied.empty());
  }
  const std::pair<const char*, std::size_t> sizes[] = {{"core:app", 8},   {"core:event", 4}, {"core:image", 5},
                                                       {"core:menu", 22}, {"core:path", 8},  {"core:window", 28}};
  for (const auto& [key, n] : sizes) EXPECT_EQ(expand_ok(key).allowed.size(), n) << key;
}

TEST(Expansion, SameIdentifierMeansEachManifestsOwnCommand) {
  const auto one = [](const char* key, const char* ref) {
    auto e = acl::expand(table(), key, acl::PermissionSet{"t", "", {ref}});
    return std::get<acl::Expansion>(std::move(e));
  };
  EXPECT_EQ(one("core:tray", "allow-set-title").allowed, Strings{"plugin:tray|set_title"});
  EXPECT_EQ(one("core:window", "allow-set-title").allowed, Strings{"plugin:window|set_title"});
  EXPECT_EQ(one("core:window", "allow-close").allowed, Strings{"plugin:window|close"});
  EXPECT_EQ(one("core:resources", "allow-close").allowed, Strings{"plugin:resources|close"});
  EXPECT_EQ(one("autostart", "allow-is-enabled").allowed, Strings{"plugin:autostart|is_enabled"});
  EXPECT_EQ(one("core:menu", "allow-is-enabled").allowed, Strings{"plugin:menu|is_enabled"});
  // Qualified references cross manifests; deny permissions expand as denied.
  EXPECT_EQ(one("core", "core:image:allow-new").allowed, Strings{"plugin:image|new"});
  const auto denied = one("dialog", "deny-confirm");
  EXPECT_TRUE(denied.allowed.empty());
  EXPECT_EQ(denied.denied, Strings{"plugin:dialog|message"});
}

TEST(Expansion, UnresolvableReferencesAreErrors) {
  for (const char* ref : {"allow-version", "core:app:allow-nothing", "core:nowhere:default", "deny-", ""}) {
    const auto e = acl::expand(table(), "core", acl::PermissionSet{"t", "", {ref}});
    EXPECT_TRUE(std::holds_alternative<acl::Error>(e)) << ref;
  }
  // A set that names itself must not recurse forever.
  auto looping = table();
  looping.at("process").default_set->permissions.push_back("process:default");
  EXPECT_TRUE(std::holds_alternative<acl::Error>(acl::expand_default(looping, "process")));
}

TEST(CommandKey, StripsOnlyALeadingCorePrefix) {
  EXPECT_EQ(acl::command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(acl::command_key("autostart", "is_enabled"), "plugin:autostart|is_enabled");
  EXPECT_EQ(acl::command_key("core", "x"), "plugin:core|x");
  EXPECT_EQ(acl::command_key("xcore:app", "x"), "plugin:xcore:app|x");
}

}  // namespace
