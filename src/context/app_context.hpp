#pragma once
// Builds the application context from the compiled-in configuration, assets, icon and permissions.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "assets.hpp"
#include "context.hpp"

namespace appctx {

// What start-up assembles from the compiled-in assets before the context is built.
struct EmbeddedAssets {
  std::span<const assets::EmbeddedFile> files;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
};

EmbeddedAssets embedded_assets();

// Straight-line construction from constants; a failed check (version, window pattern) throws, ending the
// context thread abnormally.
fw::Context generate_app_context(EmbeddedAssets assets);

// The installer type a marker names ("nsis", "msi", "deb", "rpm", "appimage"), or empty for an unknown one.
std::string bundle_type_of(std::string_view marker);

// The updater's settings as JSON text: "endpoints" first, then "pubkey".
std::string updater_settings_json();

}  // namespace appctx
