/*
 * Checks that the XDG data and cache folders follow their variables and the home folder, and that
 * the executable path names this test program. One helper saves HOME and the folder variable, runs
 * a table of cases that set or unset both, then writes the saved values back.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "linux/platform.hpp"

namespace fs = std::filesystem;
using namespace fw::platform;

namespace {

void set(const char* name, const std::optional<std::string>& value) {
  // An empty optional unsets the variable; any value, the empty string included, is set with
  // overwrite on.
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  // Keeps an unset variable (nullopt) apart from one set to an empty value.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// An XDG base folder: its variable when absolute, else below the home folder, which comes from HOME or the user
// database.
void expect_xdg_folder(const char* variable, fw::Result<fs::path> (*folder)(), const fs::path& below_home) {
  const auto saved_home = get("HOME");
  const auto saved = get(variable);
  // The effective user's home folder from the user database, which the last case expects once HOME
  // is unset.
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  struct Case {
    std::optional<std::string> value, home;
    fs::path want;
  };
  // A relative or empty variable is treated like an unset one: "relative" with HOME=/h gives
  // /h/.local/share for data_home.
  const Case cases[] = {
      {"/x/folder", "/h", "/x/folder"},
      {"relative", "/h", "/h" / below_home},
      {"", "/h", "/h" / below_home},
      {std::nullopt, "/h", "/h" / below_home},
      {std::nullopt, std::nullopt, fs::path(pw->pw_dir) / below_home},
  };
  for (const auto& c : cases) {
    set(variable, c.value);
    set("HOME", c.home);
    auto got = folder();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got.value(), c.want) << variable << "=" << c.value.value_or("(unset)") << " / "
                                   << c.home.value_or("(unset)");
  }
  set("HOME", saved_home);
  set(variable, saved);
}

TEST(Paths, DataHome) { expect_xdg_folder("XDG_DATA_HOME", data_home, ".local/share"); }

TEST(Paths, CacheHome) { expect_xdg_folder("XDG_CACHE_HOME", cache_home, ".cache"); }

TEST(Paths, ExecutablePathIsThisProgram) {
  auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_TRUE(exe.value().is_absolute());
  // equivalent compares the files themselves, so it matches whatever link lies behind
  // /proc/self/exe.
  EXPECT_TRUE(fs::equivalent(exe.value(), "/proc/self/exe"));
}

}  // namespace
