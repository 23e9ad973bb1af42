#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "win.hpp"
#include "windows/platform.hpp"

namespace fs = std::filesystem;
using namespace fw::platform;

namespace {

const std::string kName = "Zelbarion FRP";
const std::vector<std::string> kArgs = {"--minimized"};

// The value as Windows' own registry API gives it back, or nullopt when it is absent.
std::optional<std::wstring> read_run_value(const std::wstring& name) {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buf);
}

void write_raw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A switched-off mark as Task Manager leaves it, or nullopt when there is none.
std::optional<std::vector<unsigned char>> read_mark() {
  unsigned char buf[256];
  DWORD size = sizeof buf;
  const LSTATUS rc =
      RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, L"Zelbarion FRP", RRF_RT_ANY, nullptr, buf, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return std::vector<unsigned char>(buf, buf + size);
}

void write_mark(const std::vector<unsigned char>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Zelbarion FRP", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void remove_mark() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, L"Zelbarion FRP"); }

std::wstring short_path(const fs::path& path) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(autostart_disable(kName));
    remove_mark();
  }
  void TearDown() override {
    (void)autostart_disable(kName);
    remove_mark();
  }
};

TEST_F(AutostartTest, EnableQueryDisable) {
  const fs::path exe = L"C:\\Program Files\\Zelbarion FRP\\zelbarion-agent-desktop.exe";
  EXPECT_FALSE(autostart_is_enabled(kName, exe).value());

  ASSERT_TRUE(autostart_enable(kName, exe, kArgs));
  EXPECT_EQ(read_run_value(L"Zelbarion FRP"),
            L"\"C:\\Program Files\\Zelbarion FRP\\zelbarion-agent-desktop.exe\" --minimized");
  EXPECT_TRUE(autostart_is_enabled(kName, exe).value());
  // Paths differ in case only: still this program.
  EXPECT_TRUE(autostart_is_enabled(kName, L"c:\\program files\\zelbarion frp\\ZELBARION-AGENT-DESKTOP.EXE").value());
  EXPECT_FALSE(autostart_is_enabled(kName, L"C:\\Program Files\\Zelbarion FRP\\other.exe").value());

  ASSERT_TRUE(autostart_enable(kName, exe, kArgs)) << "enabling again replaces the value";
  ASSERT_TRUE(autostart_disable(kName));
  EXPECT_EQ(read_run_value(L"Zelbarion FRP"), std::nullopt);
  EXPECT_FALSE(autostart_is_enabled(kName, exe).value());
  EXPECT_TRUE(autostart_disable(kName)) << "removing a missing value is not an error";
  EXPECT_FALSE(autostart_enable("", exe, kArgs)) << "a value of no name would be the key's default";
}

TEST_F(AutostartTest, CommandLineReadsBackAsWritten) {
  const fs::path exe = L"C:\\Users\\张三\\AppData\\Local\\Zelbarion FRP\\zb.exe";
  const std::vector<std::string> args = {"--minimized", "", "two words", R"(say "hi")", R"(C:\dir\)"};
  ASSERT_TRUE(autostart_enable(kName, exe, args));
  const auto value = read_run_value(L"Zelbarion FRP");
  ASSERT_TRUE(value);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(value->c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < argc; ++i) got.push_back(detail::utf8(std::wstring_view(argv[i])));
  LocalFree(argv);
  std::vector<std::string> want = {detail::path_utf8(exe)};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(autostart_is_enabled(kName, exe).value());
}

TEST_F(AutostartTest, ValuesThatDoNotStartUs) {
  const fs::path exe = L"C:\\Apps\\zb.exe";
  struct Case {
    const char* what;
    std::wstring value;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"written by hand, unquoted", L"C:\\Apps\\zb.exe --minimized", true},
      {"written by hand, no arguments", L"\"C:\\Apps\\zb.exe\"", true},
      {"another program", L"\"C:\\Apps\\other.exe\" --minimized", false},
      {"our path as a prefix only", L"\"C:\\Apps\\zb.exe.bak\" --minimized", false},
      {"unclosed quote", L"\"C:\\Apps\\zb.exe --minimized", false},
      {"empty", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_raw(L"Zelbarion FRP", REG_SZ, c.value.c_str(), static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t)));
    auto enabled = autostart_is_enabled(kName, exe);
    ASSERT_TRUE(enabled) << enabled.error().message;
    EXPECT_EQ(enabled.value(), c.enabled);
  }
  const DWORD number = 1;
  write_raw(L"Zelbarion FRP", REG_DWORD, &number, sizeof number);
  auto enabled = autostart_is_enabled(kName, exe);
  ASSERT_TRUE(enabled) << enabled.error().message;
  EXPECT_FALSE(enabled.value()) << "a number is no command";
}

// Task Manager and Settings switch an entry off by a mark of their own, leaving the Run value as it was. Bytes as
// they write them: the flag word, then the time of switching off.
TEST_F(AutostartTest, SwitchedOffElsewhereShowsOffUntilSwitchedOnHere) {
  const fs::path exe = L"C:\\Apps\\zb.exe";
  struct Case {
    const char* what;
    std::vector<unsigned char> mark;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"on", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"on, the other flag word", {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"off", {0x03, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01}, false},
      {"off, the other flag word", {0x07, 0, 0, 0, 0x71, 0xc9, 0x33, 0xae, 0x16, 0xd9, 0xd1, 0x01}, false},
      {"empty", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(autostart_enable(kName, exe, kArgs));
    write_mark(c.mark);
    auto enabled = autostart_is_enabled(kName, exe);
    ASSERT_TRUE(enabled) << enabled.error().message;
    EXPECT_EQ(enabled.value(), c.enabled);
    // Switching on here takes the mark away, whatever it said.
    ASSERT_TRUE(autostart_enable(kName, exe, kArgs));
    EXPECT_EQ(read_mark(), std::nullopt);
    EXPECT_TRUE(autostart_is_enabled(kName, exe).value());
  }

  // Switching off here leaves no mark behind to switch off a later Run value of the same name.
  write_mark({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(autostart_disable(kName));
  EXPECT_EQ(read_run_value(L"Zelbarion FRP"), std::nullopt);
  EXPECT_EQ(read_mark(), std::nullopt);
  EXPECT_TRUE(autostart_disable(kName)) << "with neither value there";
}

// The Run value names this executable by another spelling of the same file: short names, a \\?\ prefix, a hard
// link; and this executable may have been started by such a spelling too.
TEST_F(AutostartTest, SameFileUnderAnotherSpelling) {
  testsupport::TempDir dir;
  const fs::path folder = dir.path / L"Zelbarion FRP long folder";
  fs::create_directory(folder);
  const fs::path exe = folder / L"zelbarion-agent-desktop.exe";
  const fs::path sibling = folder / L"zelbarion-agent-desktop-old.exe";
  const fs::path link = folder / L"zb-link.exe";
  std::ofstream(exe) << "program";
  std::ofstream(sibling) << "another program";
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), exe.c_str(), nullptr));
  const std::wstring short_exe = short_path(exe);
  const std::wstring short_sibling = short_path(sibling);
  ASSERT_FALSE(short_exe.empty());
  if (short_exe == exe.native()) GTEST_SKIP() << "this volume keeps no short names";
  const std::wstring prefix = L"\\\\?\\";
  auto quoted = [](const std::wstring& path) { return L"\"" + path + L"\" --minimized"; };
  struct Case {
    const char* what;
    std::wstring value;
    fs::path executable;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"short path", quoted(short_exe), exe, true},
      {"short path, unquoted", short_exe + L" --minimized", exe, true},
      {"prefixed", quoted(prefix + exe.native()), exe, true},
      {"prefixed short path", quoted(prefix + short_exe), exe, true},
      {"hard link", quoted(link.native()), exe, true},
      {"started by its short path", quoted(exe.native()), short_exe, true},
      {"started by a prefixed path", quoted(exe.native()), prefix + exe.native(), true},
      {"the sibling's short path", quoted(short_sibling), exe, false},
      {"the sibling, prefixed", quoted(prefix + sibling.native()), exe, false},
      {"a missing file's prefixed path", quoted(prefix + (folder / L"gone.exe").native()), folder / L"gone.exe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_raw(L"Zelbarion FRP", REG_SZ, c.value.c_str(), static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t)));
    auto enabled = autostart_is_enabled(kName, c.executable);
    ASSERT_TRUE(enabled) << enabled.error().message;
    EXPECT_EQ(enabled.value(), c.enabled);
  }

  // A relative program is looked for at login, wherever this process happens to be.
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  const std::wstring relative = L"zelbarion-agent-desktop.exe --minimized";
  write_raw(L"Zelbarion FRP", REG_SZ, relative.c_str(), static_cast<DWORD>((relative.size() + 1) * sizeof(wchar_t)));
  auto enabled = autostart_is_enabled(kName, exe);
  SetCurrentDirectoryW(cwd);
  ASSERT_TRUE(enabled) << enabled.error().message;
  EXPECT_FALSE(enabled.value()) << "relative";
}

}  // namespace
