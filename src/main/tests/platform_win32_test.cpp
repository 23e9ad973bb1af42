// The Win32 twin of the shell's own platform needs: the configuration file as it is made, and the context thread.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/platform.hpp"
#include "supervisor_steps.hpp"
#include "temp_dir.hpp"
#include "windows/win.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Who the file's DACL lets in, as SID strings.
struct Access {
  bool found = false;
  std::set<std::wstring> sids;
};

Access access_of(const fs::path& path) {
  Access out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return out;
  out.found = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
      out.sids.insert(text);
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return out;
}

TEST(ConfigFile, IsWrittenWholeAndReadableByThisUserTheSystemAndTheAdministratorsOnly) {
  testsupport::TempDir temp("zb-config");
  const fs::path data = temp.path / "roaming" / "net.zelbarion.agent";
  ASSERT_EQ(create_app_data_dir(data), std::nullopt);
  const fs::path config = config_path_in(data);
  const std::string text = default_config_text(server_host());
  ASSERT_EQ(write_config_if_missing(config, text), std::nullopt);
  EXPECT_EQ(read_file(config), text) << "no line feed became CR LF";

  // This user first.
  const std::wstring user = fw::platform::detail::sid_string(fw::platform::detail::current_user());
  const std::set<std::wstring> allowed = {user, L"S-1-5-18", L"S-1-5-32-544"};
  for (const fs::path& made : {data, config}) {
    SCOPED_TRACE(made.string());
    const Access access = access_of(made);
    ASSERT_TRUE(access.found) << "no DACL: everyone may read it";
    // Wine keeps only what the file's mode bits can hold, so neither the protection nor every one of the three
    // shows there; what must never show is anyone else.
    EXPECT_TRUE(access.sids.contains(user));
    for (const auto& sid : access.sids) EXPECT_TRUE(allowed.contains(sid)) << "also readable by " << fw::platform::detail::utf8(sid);
  }
  // Nothing else was made beside it: no temporary name is left behind.
  std::vector<fs::path> entries(fs::directory_iterator(data), fs::directory_iterator{});
  EXPECT_EQ(entries, std::vector<fs::path>{config});
}

TEST(ConfigFile, AFileThatIsThereIsNeverReplaced) {
  testsupport::TempDir temp("zb-config");
  const fs::path config = temp.path / "config.json";
  std::ofstream(config, std::ios::binary) << "mine";
  EXPECT_EQ(write_config_if_missing(config, "theirs"), std::nullopt);
  EXPECT_EQ(read_file(config), "mine");
  // The check before the write and the exclusive creation both hold: a folder of that name is not replaced either.
  const fs::path folder = temp.path / "folder.json";
  fs::create_directory(folder);
  EXPECT_EQ(write_config_if_missing(folder, "theirs"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(ConfigFile, AFailedWriteLeavesNoFile) {
  testsupport::TempDir temp("zb-config");
  const fs::path config = temp.path / "missing-folder" / "config.json";
  EXPECT_NE(write_config_if_missing(config, "x"), std::nullopt) << "a folder that is not there is an error";
  EXPECT_FALSE(fs::exists(config));
}

// A process killed while it writes the file leaves no partial file: the system deletes a file still marked when its
// last handle closes.
TEST(ConfigFile, AMarkedFileIsGoneWhenItsHandleCloses) {
  testsupport::TempDir temp("zb-config");
  const fs::path path = temp.path / "config.json";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO disposition{TRUE};
  ASSERT_TRUE(SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition));
  DWORD written = 0;
  WriteFile(file, "{\n", 2, &written, nullptr);
  CloseHandle(file);
  EXPECT_FALSE(fs::exists(path));
}

TEST(ContextThread, RunsWithTheStackItAskedFor) {
  struct Probe {
    ULONG_PTR low = 0, high = 0;
  } probe;
  auto failed = os::run_on_thread(8 * 1024 * 1024, "gen-app-context",
                                  [](void* arg) {
                                    auto* p = static_cast<Probe*>(arg);
                                    GetCurrentThreadStackLimits(&p->low, &p->high);
                                  },
                                  &probe);
  ASSERT_EQ(failed, std::nullopt);
  EXPECT_GE(probe.high - probe.low, 8u * 1024 * 1024);
}

TEST(ContextThread, AStackThatCannotBeReservedIsAnErrorWithTheSystemsText) {
  // More than a 64-bit process's user address space.
  auto failed = os::run_on_thread(std::size_t(1) << 60, "too-big", [](void*) {}, nullptr);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->empty());
}

}  // namespace
}  // namespace shell
