#pragma once
// The platform's part of the page commands, one interface with a Linux and a Windows twin (page_platform_linux.cpp,
// page_platform_windows.cpp), of which CMake builds the one for the target.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace fw::page_platform {

// The folders the application itself decides, so that pages see the ones the shell writes to.
struct AppFolders {
  std::string identifier;
  std::function<Result<std::string>()> data_home;  // the backend's application-data root
  std::function<Result<std::string>()> app_data;   // the application's own folder below it
};

// The application's own folder below a base folder (base/<identifier><tail>), as both twins name it.
inline Result<std::string> app_subdir(const AppFolders& app, Result<std::string> base, const std::string& tail = "") {
  if (!base) return base;
  if (app.identifier.empty()) return err("no application identifier");
  return base.value() + "/" + app.identifier + tail;
}

// A base folder by its name, one of those "plugin:path|resolve_directory" knows except "Resource", as a page sees
// it. Linux: the XDG base folders and user-dirs.dirs. Windows: the Known Folders, with '/' between the parts, so
// that the POSIX path rules of the other path commands apply to the answer.
Result<std::string> base_directory(std::string_view name, const AppFolders& app);

// A path as the text a page sees (UTF-8; Windows: '/' between the parts).
std::string path_text(const std::filesystem::path& path);

// Prepares a new instance of `executable` with `args` (program path first) that gets going only once this process
// has let go of its single-instance guard and windows; the caller then ends the process. What is returned is the
// framework's last step (AppHandle::at_last_step): it lets the new instance go; empty when nothing is left to do.
Result<std::function<void()>> prepare_restart(const std::filesystem::path& executable,
                                              std::vector<std::string> args);

}  // namespace fw::page_platform
