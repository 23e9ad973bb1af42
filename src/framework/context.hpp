#pragma once
// The application context: the one value the application is built from. It carries the build-time configuration,
// the embedded assets, the default window icon, the package information and the call permissions.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "types.hpp"

namespace acl {
struct PermissionRecord;
}

namespace fw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dir;
  std::vector<std::string> packaging_icons;
  bool packaging_active = false;
  std::string bundle_type;                      // the installer the executable was packaged for
  std::map<std::string, std::string> plugins;   // facility name to its settings as JSON text
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AssetProvider {
  // Key ("/index.html") to the decompressed bytes; nothing for an unknown key.
  std::function<std::optional<std::string>(const std::string& key)> get;
  std::function<std::vector<std::string>()> keys;
};

struct Context {
  Config config;
  std::shared_ptr<const AssetProvider> assets;
  std::uint32_t default_window_icon_width = 0, default_window_icon_height = 0;
  std::span<const unsigned char> default_window_icon;  // RGBA, used in place
  std::optional<Image> app_icon;
  std::optional<Image> tray_icon;
  PackageInfo package;
  std::shared_ptr<const acl::PermissionRecord> permissions;
  // Checks a page call against the permissions: key plus facts about the caller.
  std::function<bool(const std::string& command_key, const PageCall& call, const std::string& window_label)>
      call_allowed;
};

}  // namespace fw
