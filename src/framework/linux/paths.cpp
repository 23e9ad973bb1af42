#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "sys.hpp"

namespace fw::platform {

namespace detail {

bool make_dirs(const std::filesystem::path& dir, int& error) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = errno;
    return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace detail

namespace {

// An unset, empty or relative variable counts as absent.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

Result<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  const int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return err("cannot find the home folder: HOME is not set and the user database has none");
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> autostart_dir() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config / "autostart";
  auto home = home_dir();
  if (!home) return home.error();
  return home.value() / ".config" / "autostart";
}

Result<std::filesystem::path> data_home() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
  auto home = home_dir();
  if (!home) return home.error();
  return home.value() / ".local" / "share";
}

Result<std::filesystem::path> state_home() {
  if (auto state = absolute_env("XDG_STATE_HOME")) return *state;
  auto home = home_dir();
  if (!home) return home.error();
  return home.value() / ".local" / "state";
}

Result<std::filesystem::path> cache_home() {
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache;
  auto home = home_dir();
  if (!home) return home.error();
  return home.value() / ".cache";
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot read /proc/self/exe: " + ec.message());
  // A running program whose file was replaced (an update) shows as "<path> (deleted)"; the new file is the one meant.
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string s = exe.string();
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted) && !std::filesystem::exists(exe, ec)) {
    std::filesystem::path replaced(s.substr(0, s.size() - kDeleted.size()));
    if (std::filesystem::exists(replaced, ec)) return replaced;
  }
  return exe;
}

}  // namespace fw::platform
