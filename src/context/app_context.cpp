#include "app_context.hpp"

#include <nlohmann/json.hpp>
#include <source_location>
#include <stdexcept>

#include "acl/glob.hpp"
#include "app-config.hpp"
#include "acl/record.hpp"
#include "semver/semver.hpp"

namespace appctx {

namespace {

[[noreturn]] void construction_failed(const std::string& what,
                                      std::source_location where = std::source_location::current()) {
  throw std::runtime_error(what + " (" + where.file_name() + ":" + std::to_string(where.line()) + ":" +
                           std::to_string(where.column()) + ")");
}

std::string join_dotted(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

}  // namespace

namespace {
// Read at run time, so the marker's bytes stay in the executable where an installer can rewrite them.
[[gnu::used]] const char* volatile installer_marker_bytes = config::installer_marker.data();
}  // namespace

std::string bundle_type_of(std::string_view marker) {
  // Markers read "__ZB_BUNDLE_TYPE_VAR_" + the type + "__"; spelled in parts so only the real marker is whole here.
  static constexpr std::string_view prefix = "__ZB_BUNDLE_TYPE_VAR_", suffix = "__";
  static constexpr std::pair<std::string_view, std::string_view> known[] = {
      {"NSIS", "nsis"}, {"MSI", "msi"}, {"DEB", "deb"}, {"RPM", "rpm"}, {"APPIMAGE", "appimage"}};
  if (!marker.starts_with(prefix) || !marker.ends_with(suffix)) return {};
  const auto name = marker.substr(prefix.size(), marker.size() - prefix.size() - suffix.size());
  for (const auto& [text, type] : known)
    if (name == text) return std::string(type);
  return {};
}

EmbeddedAssets embedded_assets() { return EmbeddedAssets{assets::embedded_files(), {}, {}}; }

std::string updater_settings_json() {
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(config::update_endpoint)});
  updater["pubkey"] = std::string(config::updater_pubkey);
  return updater.dump();
}

fw::Context generate_app_context(EmbeddedAssets embedded) {
  fw::Context ctx;

  ctx.config.product_name = config::product_name;
  ctx.config.version = config::version;
  ctx.config.identifier = config::identifier;
  ctx.config.frontend_dir = config::frontend_dir;
  for (auto icon : config::packaging_icons) ctx.config.packaging_icons.emplace_back(icon);
  ctx.config.packaging_active = config::packaging_active;
  ctx.config.bundle_type = bundle_type_of(std::string_view(installer_marker_bytes, config::installer_marker.size()));
  ctx.config.plugins["updater"] = updater_settings_json();

  auto files = std::make_shared<EmbeddedAssets>(std::move(embedded));
  auto provider = std::make_shared<fw::AssetProvider>();
  provider->get = [files](const std::string& key) -> std::optional<std::string> {
    for (const auto& file : files->files)
      if (file.key == key) return assets::decompress(file);
    return std::nullopt;
  };
  provider->keys = [files] {
    std::vector<std::string> keys;
    for (const auto& file : files->files) keys.emplace_back(file.key);
    return keys;
  };
  ctx.assets = provider;

  ctx.package.name = config::product_name;
  auto version = semver::parse(config::version);
  if (auto* bad = std::get_if<semver::Error>(&version)) construction_failed("invalid package version: " + bad->message);
  const auto& v = std::get<semver::Version>(version);
  ctx.package.version = fw::SemVer{v.major, v.minor, v.patch, join_dotted(v.pre_release), join_dotted(v.build)};
  ctx.package.authors = config::package_authors;
  ctx.package.description = config::package_description;
  ctx.package.package_name = config::package_name;

  auto built = acl::build_permission_record();
  if (auto* bad = std::get_if<acl::Error>(&built)) construction_failed("invalid permissions: " + bad->message);
  std::shared_ptr<const acl::PermissionRecord> record = std::get<std::shared_ptr<acl::PermissionRecord>>(built);

  const auto icon = assets::default_window_icon_rgba();
  ctx.default_window_icon = icon;
  ctx.default_window_icon_width = 32;
  ctx.default_window_icon_height = 32;

  ctx.call_allowed = [record](const std::string& key, const fw::PageCall& call, const std::string& window_label) {
    acl::CallOrigin origin{call.local, call.url, window_label, call.webview_label};
    return acl::is_allowed(record->grants, key, origin);
  };
  ctx.permissions = record;
  return ctx;
}

}  // namespace appctx
