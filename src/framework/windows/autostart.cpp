// Start at login: a string value named after the product under the current user's Run key, unless the user has
// switched it off in Task Manager or Settings, which mark it under the StartupApproved key.
#include <optional>
#include <vector>

#include "osproc/osproc.hpp"
#include "platform.hpp"
#include "win.hpp"

namespace fw::platform {

namespace {

std::string key_text(const wchar_t* key) { return "HKCU\\" + detail::utf8(std::wstring_view(key)); }
std::string run_key_text() { return key_text(kRunKey); }

// The program a Run command starts: its quoted first word, or its first word up to white space.
std::wstring first_word(const std::wstring& command) {
  if (!command.empty() && command.front() == L'"') {
    const auto end = command.find(L'"', 1);
    return end == std::wstring::npos ? std::wstring() : command.substr(1, end - 1);
  }
  return command.substr(0, command.find_first_of(L" \t"));
}

std::wstring without_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path.replace(0, 8, L"\\\\");
  } else if (path.starts_with(L"\\\\?\\")) {
    path.erase(0, 4);
  }
  return path;
}

// The path as Windows opens it, absolute and with long names where the file exists. The \\?\ prefix has gone
// before: with it, the long name would not be looked up.
std::wstring resolved(const std::wstring& path) {
  std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  if (full.empty()) return path;
  full.resize(GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  std::wstring long_form(GetLongPathNameW(full.c_str(), nullptr, 0), L'\0');
  if (long_form.empty()) return full;
  long_form.resize(GetLongPathNameW(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size())));
  return long_form.empty() ? full : long_form;
}

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity(const std::wstring& path) {
  detail::Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// One program under two spellings: short names, a \\?\ prefix, another case, or another link to the same file.
bool same_program(const std::wstring& program, const std::filesystem::path& executable) {
  const std::wstring named = without_prefix(program);
  // A relative program is looked for at login, not in our current folder.
  if (named.empty() || !std::filesystem::path(named).is_absolute()) return false;
  const std::wstring a = resolved(named);
  const std::wstring b = resolved(without_prefix(executable.native()));
  // Paths on Windows are compared without regard to case.
  if (CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
      CSTR_EQUAL)
    return true;
  const auto ours = identity(b);
  return ours && identity(a) == ours;
}

// Task Manager and Settings keep a switched-off entry as a 12-byte binary value of the same name under
// kStartupApprovedKey: a little-endian flag word, then the time it was switched off. Microsoft does not document it;
// as they write it, bit 0 of the first byte set means off (03, 07), clear means on (02, 06), and no value means on.
Result<bool> switched_off(const std::wstring& value_name, const std::string& name) {
  auto failed = [&](LSTATUS rc) {
    return err(detail::sys_error("cannot read " + name + " under " + key_text(kStartupApprovedKey),
                                 static_cast<DWORD>(rc)));
  };
  DWORD size = 0;
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, value_name.c_str(), RRF_RT_REG_BINARY, nullptr,
                            nullptr, &size);
  // A value of another type is no mark Windows reads.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_UNSUPPORTED_TYPE) return false;
  if (rc != ERROR_SUCCESS) return failed(rc);
  std::vector<unsigned char> mark(size);
  rc = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, value_name.c_str(), RRF_RT_REG_BINARY, nullptr, mark.data(),
                    &size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return failed(rc);
  return size > 0 && (mark[0] & 1) != 0;
}

Status remove_value(const wchar_t* key, const std::string& name) {
  const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, detail::wide(name).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return err(detail::sys_error("cannot remove " + name + " under " + key_text(key), static_cast<DWORD>(rc)));
  return ok();
}

Status check_name(const std::string& name) {
  // A Run value of no name would be the key's default value, which Windows does not start.
  if (name.empty()) return err("cannot name a start-at-login value \"\"");
  return ok();
}

}  // namespace

std::string run_command_line(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  // Always quoted: a path with a blank would otherwise start whatever its first word names.
  std::string line = "\"" + detail::path_utf8(executable) + "\"";
  for (const auto& arg : args) line += " " + osproc::quote_windows_argument(arg);
  return line;
}

Result<bool> autostart_is_enabled(const std::string& name, const std::filesystem::path& executable) {
  if (auto valid = check_name(name); !valid) return valid.error();
  const std::wstring value_name = detail::wide(name);
  DWORD size = 0;
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  std::wstring command(size / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS) {
    size = static_cast<DWORD>(command.size() * sizeof(wchar_t));
    rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name.c_str(), RRF_RT_REG_SZ, nullptr, command.data(), &size);
  }
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  // A value of another type is not a command Windows runs for us.
  if (rc == ERROR_UNSUPPORTED_TYPE) return false;
  if (rc != ERROR_SUCCESS)
    return err(detail::sys_error("cannot read " + name + " under " + run_key_text(), static_cast<DWORD>(rc)));
  command.resize(wcsnlen(command.c_str(), command.size()));
  if (!same_program(first_word(command), executable)) return false;
  auto off = switched_off(value_name, name);
  if (!off) return off.error();
  return !off.value();
}

Status autostart_enable(const std::string& name, const std::filesystem::path& executable,
                        const std::vector<std::string>& args) {
  if (auto valid = check_name(name); !valid) return valid.error();
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return err(detail::sys_error("cannot open " + run_key_text(), static_cast<DWORD>(rc)));
  const std::wstring command = detail::wide(run_command_line(executable, args));
  rc = RegSetValueExW(key, detail::wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS)
    return err(detail::sys_error("cannot write " + name + " under " + run_key_text(), static_cast<DWORD>(rc)));
  // Switching on here overrides an earlier switching off elsewhere; with no mark Windows counts the entry on.
  return remove_value(kStartupApprovedKey, name);
}

Status autostart_disable(const std::string& name) {
  if (auto valid = check_name(name); !valid) return valid.error();
  if (auto removed = remove_value(kRunKey, name); !removed) return removed;
  // The mark goes too: left behind, it would silently switch off a Run value written again later by anyone else.
  return remove_value(kStartupApprovedKey, name);
}

}  // namespace fw::platform
