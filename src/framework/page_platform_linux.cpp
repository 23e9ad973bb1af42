// Linux twin of page_platform.hpp.
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "page_commands_internal.hpp"
#include "page_platform.hpp"

namespace fw::page_platform {

namespace {

Result<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::string(h);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir);
  return err("the home folder is unknown");
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback below the home folder.
Result<std::string> xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return std::string(v);
  auto home = home_dir();
  if (!home) return home;
  return home.value() + "/" + fallback;
}

// A user folder from user-dirs.dirs ("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"").
Result<std::string> user_dir(const std::string& name) {
  auto home = home_dir();
  if (!home) return home;
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  std::ifstream in(config.value() + "/user-dirs.dirs");
  std::string line, key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home.value() + value.substr(5);
    if (value.empty() || value.front() != '/') continue;
    if (value == home.value() || value == home.value() + "/") break;  // user-dirs.dirs: a folder set to $HOME means "disabled"
    return page_commands::path_normalize(value);
  }
  if (name == "DESKTOP") return home.value() + "/Desktop";
  return err("the user folder " + name + " is not set");
}

}  // namespace

Result<std::string> base_directory(std::string_view name, const AppFolders& app) {
  if (name == "Audio") return user_dir("MUSIC");
  if (name == "Cache") return xdg_dir("XDG_CACHE_HOME", ".cache");
  if (name == "Config") return xdg_dir("XDG_CONFIG_HOME", ".config");
  if (name == "Data" || name == "LocalData") return app.data_home();
  if (name == "Document") return user_dir("DOCUMENTS");
  if (name == "Download") return user_dir("DOWNLOAD");
  if (name == "Picture") return user_dir("PICTURES");
  if (name == "Public") return user_dir("PUBLICSHARE");
  if (name == "Video") return user_dir("VIDEOS");
  if (name == "Desktop") return user_dir("DESKTOP");
  if (name == "Template") return user_dir("TEMPLATES");
  if (name == "Temp") {
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') return std::string(t);
    return std::string("/tmp");
  }
  if (name == "AppConfig") return app_subdir(app, xdg_dir("XDG_CONFIG_HOME", ".config"));
  if (name == "AppData" || name == "AppLocalData") return app.app_data();
  if (name == "AppCache") return app_subdir(app, xdg_dir("XDG_CACHE_HOME", ".cache"));
  if (name == "AppLog") return app_subdir(app, app.data_home(), "/logs");
  if (name == "Executable") return xdg_dir("XDG_BIN_HOME", ".local/bin");
  if (name == "Font") {
    auto data = app.data_home();
    if (!data) return data;
    return data.value() + "/fonts";
  }
  if (name == "Home") return home_dir();
  if (name == "Runtime") {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') return std::string(r);
    return err("the runtime folder is not set");
  }
  return err("unknown directory \"" + std::string(name) + "\"");
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// The new instance starts from a helper process that waits until this process has gone, so it never meets the
// old instance's single-instance lock or windows; the helper keeps no descriptor of ours but the standard three.
Result<std::function<void()>> prepare_restart(const std::filesystem::path& executable, std::vector<std::string> args) {
  const std::string path = executable.string();
  if (::access(path.c_str(), X_OK) != 0) return err("cannot restart: " + path + ": " + std::strerror(errno));

  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::string("cannot restart: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(std::string("cannot restart: ") + std::strerror(e));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::close(fds[1]);
    char byte;
    while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // End of file: every copy of the write end is closed, so the parent is in its last steps; give it a moment
    // to let go of the rest of its descriptors.
    timespec pause{0, 200 * 1000 * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    ::close_range(3, ~0U, 0);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  // The write end stays open until this process ends; it is close-on-exec, so no other program holds it.
  return std::function<void()>{};
}

}  // namespace fw::page_platform
