#pragma once
// Windows twin of ../platform.hpp. Start at login is the value `name` under the user's Run key, enabled when its
// command starts the executable (the same file, however spelt) and the user has not switched it off in Task Manager
// or Settings. The application-data root is the user's roaming application-data folder. The single instance is the
// per-user named pipe \\.\pipe\<identifier>-<user's SID>. Below: the Windows-only extras.
#include <filesystem>
#include <string>
#include <vector>

#include "../platform.hpp"
#include "../types.hpp"

namespace fw::platform {

// HKCU\<kRunKey> holds the start at login values.
inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// HKCU\<kStartupApprovedKey> holds the marks of Run values the user switched off in Task Manager or Settings.
inline constexpr const wchar_t* kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The value's text: the quoted executable path, then each argument quoted as the C runtime reads it back.
std::string run_command_line(const std::filesystem::path& executable, const std::vector<std::string>& args);

// A message box with one OK button and no owner, on a thread of its own: returns at once.
Status show_message(const MessageDialog& dialog);

}  // namespace fw::platform
