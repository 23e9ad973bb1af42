/*
 * Builds a context from the embedded assets in each test and checks what start-up produces: the
 * configuration constants, the updater settings text, the package information, the single served
 * page, the default icon and the permission check. Some checks pin only shape or size, such as
 * identifier form, key length and permission counts, so a change to the compiled-in data makes
 * them fail.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "acl/record.hpp"
#include "app-config.hpp"

namespace {

fw::Context built() { return appctx::generate_app_context(appctx::embedded_assets()); }

TEST(AppContext, ConfigurationValues) {
  auto ctx = built();
  EXPECT_EQ(ctx.config.product_name, "Zelbarion FRP");
  EXPECT_EQ(ctx.config.version, "0.5.5");
  // The identifier is checked by form only: 19 characters, exactly two dots and no upper-case
  // letters.
  EXPECT_EQ(ctx.config.identifier.size(), 19u);
  EXPECT_EQ(std::count(ctx.config.identifier.begin(), ctx.config.identifier.end(), '.'), 2);
  for (char c : ctx.config.identifier) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  EXPECT_EQ(ctx.config.frontend_dir, "../frontend");
  EXPECT_EQ(ctx.config.packaging_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(ctx.config.packaging_active);
  EXPECT_EQ(ctx.config.bundle_type, "nsis");
  // Only the marker's length is pinned here. The two calls below show a known marker mapping to
  // its installer type and an unknown one mapping to an empty string.
  EXPECT_EQ(config::installer_marker.size(), 27u);
  EXPECT_EQ(appctx::bundle_type_of("__ZB_BUNDLE_TYPE_VAR_NSIS__"), "nsis");
  EXPECT_EQ(appctx::bundle_type_of("__ZB_BUNDLE_TYPE_VAR_UNK__"), "");
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_FALSE(ctx.tray_icon.has_value());
}

TEST(AppContext, UpdaterSettingsHoldEndpointThenKeyOnly) {
  auto ctx = built();
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  const auto& text = ctx.config.plugins.at("updater");
  // ordered_json keeps members in the order of the text, which the key-order checks below need;
  // plain nlohmann::json would sort them.
  auto updater = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");
  EXPECT_EQ(std::next(updater.begin()).key(), "pubkey");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(endpoint.find(":11050/zelbarion-frp/desktop/desktop-latest.json"), std::string::npos);
  EXPECT_EQ(endpoint.find("{{"), std::string::npos);
  std::string key = updater["pubkey"];
  EXPECT_EQ(key.size(), 152u);
}

TEST(AppContext, PackageInformation) {
  auto ctx = built();
  EXPECT_EQ(ctx.package.name, "Zelbarion FRP");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 5u);
  EXPECT_EQ(ctx.package.version.patch, 5u);
  EXPECT_EQ(ctx.package.version.pre_release, "");
  EXPECT_EQ(ctx.package.version.build, "");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "Zelbarion FRP 客户端桌面壳（Qt）");
  EXPECT_EQ(ctx.package.package_name, "zelbarion-agent-desktop");
}

TEST(AppContext, ServesOnlyTheStartPageDecompressed) {
  auto ctx = built();
  ASSERT_TRUE(ctx.assets);
  EXPECT_EQ(ctx.assets->keys(), std::vector<std::string>{"/index.html"});
  // The page served under "/index.html" must equal the file at ZB_INDEX_HTML byte for byte.
  std::ifstream in(ZB_INDEX_HTML, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto page = ctx.assets->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, file);
  // Lookup is by exact key, so each of these spellings misses: no leading slash, a different
  // extension, the root, a different case and a trailing slash.
  for (const char* other : {"index.html", "/index.htm", "/", "/INDEX.HTML", "/index.html/"})
    EXPECT_FALSE(ctx.assets->get(other).has_value()) << other;
}

TEST(AppContext, DefaultIconAndPermissions) {
  auto ctx = built();
  // 4096 bytes is 32 × 32 pixels at 4 bytes each (RGBA).
  EXPECT_EQ(ctx.default_window_icon.size(), 4096u);
  EXPECT_EQ(ctx.default_window_icon_width, 32u);
  EXPECT_EQ(ctx.default_window_icon_height, 32u);
  // Equal data pointers show that the context's span refers to the embedded bytes rather than to a
  // copy.
  EXPECT_EQ(ctx.default_window_icon.data(), assets::default_window_icon_rgba().data()) << "used in place";
  ASSERT_TRUE(ctx.permissions);
  EXPECT_EQ(ctx.permissions->manifests.size(), 14u);
  EXPECT_EQ(ctx.permissions->grants.allowed.size(), 104u);
  // With local set, a granted command passes and an ungranted one fails. Once local is cleared,
  // even the granted command is denied.
  fw::PageCall call{"plugin:app|version", "{}", true, "zbapp://localhost/index.html", "main"};
  EXPECT_TRUE(ctx.call_allowed("plugin:app|version", call, "main"));
  EXPECT_FALSE(ctx.call_allowed("plugin:window|set_title", call, "main"));
  call.local = false;
  EXPECT_FALSE(ctx.call_allowed("plugin:app|version", call, "main"));
}

}  // namespace
