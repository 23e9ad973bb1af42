// The Windows part of the page commands: the base folders a page is told, and a restart whose new instance gets
// going only in the framework's last step, with the same arguments and this process's standard handles.
#include "windows/win.hpp"  // windows.h first: the other system headers build on it

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "context.hpp"
#include "fake/fake_backend.hpp"
#include "framework.hpp"
#include "platform.hpp"
#include "tests/instance_probe_main.hpp"

namespace {

namespace detail = fw::platform::detail;
namespace fs = std::filesystem;
using nlohmann::json;

// An environment variable as a page would see the folder: UTF-8, '/' between the parts.
std::string env_folder(const wchar_t* name) {
  // The buffer holds 32768 wide characters, the most an environment value can take, so one call
  // always fits. The result is resized to the returned length, which drops the terminator. A
  // missing variable returns 0 and gives an empty string, which the test then refuses.
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n);
  std::string text = detail::utf8(value);
  // Only the byte '\\' is changed. No byte of a multi-byte UTF-8 sequence can equal it, so
  // non-ASCII folder names pass through intact.
  for (char& ch : text)
    if (ch == '\\') ch = '/';
  return text;
}

// The real per-user pipe behind the fake backend's instance guard, so that a copy started too early meets it.
struct PipeBackend : fw::fake::FakeBackend {
  using FakeBackend::FakeBackend;
  // Counts second-instance messages that reach the real pipe. The restart test expects 0, which
  // shows the new copy never found this instance still listening.
  std::atomic<int> launches{0};

  fw::Result<std::shared_ptr<void>> single_instance(
      const std::string& identifier, std::function<void(std::vector<std::string>, std::string)> on_second) override {
    // The fake guard is taken first. If it refuses, its error is returned unchanged and no pipe is
    // opened.
    auto fake = FakeBackend::single_instance(identifier, std::move(on_second));
    if (!fake) return fake;
    auto got = fw::platform::acquire_single_instance(identifier, args(), "",
                                                     [this](std::vector<std::string>, std::string) { ++launches; });
    // Only the InstanceListener alternative means this process now owns the name. Any other
    // alternative is reported as the name being taken.
    auto* pipe = std::get_if<std::shared_ptr<fw::platform::InstanceListener>>(&got);
    if (pipe == nullptr) return fw::err("the test's instance name is taken");
    // One object holds both guards behind a single shared_ptr<void>, so the caller keeps them and
    // drops them together.
    struct Both {
      std::shared_ptr<void> fake;
      std::shared_ptr<fw::platform::InstanceListener> pipe;  // dropped first
    };
    return std::shared_ptr<void>(std::make_shared<Both>(Both{fake.value(), *pipe}));
  }
};

// If the build fails, the test is marked failed but construction still finishes with `app` empty.
// That is why tests check app.has_value() before using it.
struct Host {
  std::shared_ptr<PipeBackend> backend;
  std::optional<fw::App> app;

  Host(std::vector<std::string> args, const std::string& identifier, bool single_instance) {
    backend = std::make_shared<PipeBackend>(std::move(args));
    fw::Builder builder(backend);
    if (single_instance) builder.plugin(fw::SingleInstanceFacility{});
    fw::Context context;
    context.config.identifier = identifier;
    // Every command from any origin is allowed, so calls reach the plugin handlers directly.
    context.call_allowed = [](const std::string&, const fw::PageCall&, const std::string&) { return true; };
    auto built = builder.build(std::move(context));
    if (auto* e = std::get_if<fw::Error>(&built)) ADD_FAILURE() << e->message;
    if (auto* a = std::get_if<fw::App>(&built)) app = std::move(*a);
  }

  fw::PageReply call(const std::string& command, const json& args = json::object()) {
    int answers = 0;
    fw::PageReply reply;
    backend->sink().page_call(fw::PageCall{command, args.dump(), true, "zbapp://localhost/index.html", "main"},
                              [&](fw::PageReply r) {
                                ++answers;
                                reply = std::move(r);
                              });
    // The answer count is checked right after page_call returns. A reply that comes later, or more
    // than once, fails here.
    EXPECT_EQ(answers, 1) << command;
    return reply;
  }
};

TEST(PagePlatformWindows, BaseDirectoriesAreTheKnownFolders) {
  const std::string id = "net.zelbarion.agent";
  Host h({"zb"}, id, false);
  h.backend->data_home_path = L"C:\\zb data";
  h.backend->exe_path = L"C:\\zb\\bin\\zelbarion-agent-desktop.exe";

  // The temporary folder comes from TMP, as the system gives it: with a separator at its end.
  std::error_code ec;
  // The folder name has non-ASCII characters, so the check covers the UTF-8 conversion of the
  // reply and not only ASCII text.
  const fs::path temp = fs::temp_directory_path() / L"zb t\u00e9mp \u76ee\u5f55";
  fs::create_directories(temp, ec);
  std::wstring old_tmp(32768, L'\0');
  // The old value is empty when TMP was unset.
  old_tmp.resize(GetEnvironmentVariableW(L"TMP", old_tmp.data(), static_cast<DWORD>(old_tmp.size())));
  // TMP gets a trailing backslash, but the expected text has none, so the command must drop it.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", (temp.wstring() + L"\\").c_str()));
  // The expected text is built by hand from the parent folder plus the UTF-8 bytes of the same
  // name joined on above.
  std::string temp_text = detail::utf8(temp.parent_path().wstring());
  for (char& ch : temp_text)
    if (ch == '\\') ch = '/';
  // This covers a parent that is a drive root: "C:\\" becomes "C:/", then "C:", and the name is
  // then added after a single '/'.
  if (temp_text.back() == '/') temp_text.pop_back();
  temp_text += "/zb t\xc3\xa9mp \xe7\x9b\xae\xe5\xbd\x95";

  const std::string roaming = env_folder(L"APPDATA"), local = env_folder(L"LOCALAPPDATA");
  const std::string profile = env_folder(L"USERPROFILE");
  ASSERT_FALSE(roaming.empty() || local.empty() || profile.empty());
  // Each case gives a directory name, an optional relative path joined under it, and the expected
  // result. For example, AppData with "logs/../config.json" gives "C:/zb
  // data/<id>/logs/../config.json", which normalises to "C:/zb data/<id>/config.json".
  struct Case {
    const char* directory;
    const char* path;
    std::string expected;
  } cases[] = {
      {"Config", nullptr, roaming},
      {"AppConfig", nullptr, roaming + "/" + id},
      {"LocalData", nullptr, local},
      {"Cache", nullptr, local},
      {"AppLocalData", nullptr, local + "/" + id},
      {"AppCache", nullptr, local + "/" + id},
      {"AppLog", nullptr, local + "/" + id + "/logs"},
      {"Data", nullptr, "C:/zb data"},
      {"AppData", nullptr, "C:/zb data/" + id},
      {"AppData", "logs/../config.json", "C:/zb data/" + id + "/config.json"},
      // The separators are '/', so ".." takes one folder off, not the whole base.
      {"LocalData", "../x", local.substr(0, local.rfind('/')) + "/x"},
      {"Resource", nullptr, "C:/zb/bin"},
      {"Home", nullptr, profile},
      {"Document", nullptr, profile + "/Documents"},
      {"Download", nullptr, profile + "/Downloads"},
      {"Picture", nullptr, profile + "/Pictures"},
      {"Audio", nullptr, profile + "/Music"},
      {"Video", nullptr, profile + "/Videos"},
      {"Desktop", nullptr, profile + "/Desktop"},
      {"Template", nullptr, roaming + "/Microsoft/Windows/Templates"},
      {"Public", nullptr, env_folder(L"PUBLIC")},
      {"Font", nullptr, env_folder(L"WINDIR") + "/Fonts"},
      {"Temp", nullptr, temp_text},
  };
  for (const auto& c : cases) {
    json args = {{"directory", c.directory}};
    if (c.path != nullptr) args["path"] = c.path;
    // The folder comes back as a JSON string, so it is parsed before it is compared with a
    // std::string.
    const fw::PageReply r = h.call("plugin:path|resolve_directory", args);
    EXPECT_TRUE(r.ok) << c.directory << ": " << r.json;
    if (r.ok) {
      EXPECT_EQ(json::parse(r.json), c.expected) << c.directory;
    }
  }
  // Executable and Runtime have no Windows folder. The reply must fail, and its JSON must be
  // exactly this string.
  const std::pair<const char*, const char*> missing[] = {
      {"Executable", "the executable folder is not available on this platform"},
      {"Runtime", "the runtime folder is not available on this platform"},
  };
  for (const auto& [directory, text] : missing) {
    const fw::PageReply r = h.call("plugin:path|resolve_directory", {{"directory", directory}});
    EXPECT_FALSE(r.ok) << directory;
    EXPECT_EQ(r.json, json(text).dump()) << directory;
  }

  // A null value deletes TMP when it had no value before.
  SetEnvironmentVariableW(L"TMP", old_tmp.empty() ? nullptr : old_tmp.c_str());
  // Only the empty folder is removed, and any failure lands in ec and is ignored.
  fs::remove(temp, ec);
}

// ---- restart

std::set<DWORD> children_named(const std::wstring& exe_name) {
  // Only direct children of this process are listed. Names are compared by file name alone and
  // without regard to case.
  std::set<DWORD> out;
  // This is a snapshot, so processes started after it are not seen.
  detail::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap.get(), &entry); more; more = Process32NextW(snap.get(), &entry))
    if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, exe_name.c_str()) == 0)
      out.insert(entry.th32ProcessID);
  return out;
}

// The one child of that name that was not there before, or 0.
DWORD new_child(const std::wstring& exe_name, const std::set<DWORD>& before) {
  DWORD found = 0;
  for (DWORD pid : children_named(exe_name))
    if (before.count(pid) == 0) {
      // A second new child also gives 0, so ambiguity fails the caller's nonzero check. For
      // example, before {10} and now {10, 20, 30} gives 0.
      if (found != 0) return 0;
      found = pid;
    }
  return found;
}

// How often the process's first thread is held; -1 when it cannot be told. Holding it once more and letting go
// again leaves it as it was.
long suspend_count(DWORD pid) {
  // The count comes from the first thread the snapshot lists for the process. A thread that was
  // created suspended reads 1.
  detail::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap.get(), &entry); more; more = Thread32Next(snap.get(), &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    detail::Handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    if (!thread) return -1;
    const DWORD before = SuspendThread(thread.get());
    // SuspendThread reports failure as (DWORD)-1, for example when access is denied.
    if (before == static_cast<DWORD>(-1)) return -1;
    ResumeThread(thread.get());
    return static_cast<long>(before);
  }
  return -1;
}

// This process's standard handles, pointed at a pair of pipes while a restart takes its copies.
struct StandardHandlesOnPipes {
  // child_in and child_out are the child's ends; to_child and from_child stay with this process.
  // The pipes are created with null security attributes, so their handles are not inheritable.
  HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
  HANDLE saved[3];

  StandardHandlesOnPipes() {
    EXPECT_TRUE(CreatePipe(&child_in, &to_child, nullptr, 0));
    EXPECT_TRUE(CreatePipe(&from_child, &child_out, nullptr, 0));
    saved[0] = GetStdHandle(STD_INPUT_HANDLE);
    saved[1] = GetStdHandle(STD_OUTPUT_HANDLE);
    saved[2] = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, child_in);
    SetStdHandle(STD_OUTPUT_HANDLE, child_out);
    // Error output shares the output pipe, so both streams arrive in order through one read.
    SetStdHandle(STD_ERROR_HANDLE, child_out);
  }
  // Puts the handles back and closes this side's copies of the child's ends.
  void restore() {
    // A null child_in marks the handles as already restored, so the destructor can call this again
    // without harm.
    if (child_in == nullptr) return;
    SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    CloseHandle(child_in);
    CloseHandle(child_out);
    child_in = child_out = nullptr;
  }
  ~StandardHandlesOnPipes() {
    restore();
    if (to_child != nullptr) CloseHandle(to_child);
    // The read end stays open until destruction, so the child's output can still be read after
    // restore.
    CloseHandle(from_child);
  }
  void close_input() {
    // Closing the write end gives the child end-of-file on its input.
    CloseHandle(to_child);
    to_child = nullptr;
  }
  // The lines the child writes until one equals `last` or its output ends.
  std::vector<std::string> lines_until(const std::string& last) {
    std::vector<std::string> lines;
    std::string line;
    char ch;
    DWORD n = 0;
    // Reading one byte at a time never takes bytes past `last`. The loop also ends when the read
    // fails or returns nothing. A final partial line without '\n' is dropped.
    while (ReadFile(from_child, &ch, 1, &n, nullptr) && n == 1) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      lines.push_back(line);
      if (line == last) break;
      line.clear();
    }
    return lines;
  }
};

const std::wstring kProbeName = fs::path(ZB_RESTART_PROBE).filename().wstring();

TEST(PagePlatformWindows, RestartedInstanceStartsAfterTheInstanceIsGoneWithTheSameArguments) {
  // The process id keeps concurrent test runs off the same instance name.
  const std::string id = "net.zelbarion.restart-test-" + std::to_string(GetCurrentProcessId());
  // Spaces, an embedded quote, a trailing backslash, non-ASCII UTF-8 and an empty string all need
  // quoting to survive a Windows command line.
  const std::vector<std::string> extra = {"two words", "quote \" inside", "trailing\\", "\xc3\xbc" "n\xc3\xaf" "c\xc3\xb8" "de",
                                          "\xe5\x90\x8d\xe5\x89\x8d", ""};
  std::vector<std::string> args = {ZB_RESTART_PROBE, id};
  args.insert(args.end(), extra.begin(), extra.end());
  Host h(args, id, true);
  ASSERT_TRUE(h.app.has_value());
  h.backend->exe_path = fs::path(ZB_RESTART_PROBE);

  const std::set<DWORD> before = children_named(kProbeName);
  StandardHandlesOnPipes io;
  const fw::PageReply reply = h.call("plugin:process|restart");
  // The handles are restored right after the call, so only the restart sees the pipes, and this
  // process's own output goes back where it was.
  io.restore();
  ASSERT_TRUE(reply.ok) << reply.json;
  // A 0 here means the app was asked to exit with code 0.
  EXPECT_EQ(h.backend->requested_exit, 0);

  // Until the last step the new instance has not run at all, so it cannot have met this one's pipe.
  const DWORD pid = new_child(kProbeName, before);
  ASSERT_NE(pid, 0u);
  // A count of at least 1 shows the child's thread is still held, so the child has not run yet.
  EXPECT_GE(suspend_count(pid), 1);

  // Running the app reaches the last step, which lets the child go. Its "instance" line shows it
  // took the name, so this instance's pipe was already gone.
  EXPECT_EQ(h.app->run_returning({}), 0);
  std::vector<std::string> expected;
  // The expected lines cover only the extras; the probe path and the id are not among them.
  for (const auto& a : extra) expected.push_back("arg " + instance_probe::escaped(a));
  expected.push_back("instance");
  EXPECT_EQ(io.lines_until("instance"), expected);
  io.close_input();
  // "released" is expected only after the child's input has been closed.
  EXPECT_EQ(io.lines_until("released"), std::vector<std::string>{"released"});
  EXPECT_EQ(h.backend->launches, 0);
}

TEST(PagePlatformWindows, RestartThatNeverReachesTheLastStepLeavesNoCopy) {
  const std::set<DWORD> before = children_named(kProbeName);
  // The handle is declared outside the block, so it outlives the Host and its app.
  detail::Handle copy;
  {
    // The app is never run, so the restart never reaches its last step, and leaving the block
    // destroys the app.
    Host h({ZB_RESTART_PROBE, "net.zelbarion.restart-dropped"}, "net.zelbarion.agent", false);
    ASSERT_TRUE(h.app.has_value());
    h.backend->exe_path = fs::path(ZB_RESTART_PROBE);
    const fw::PageReply reply = h.call("plugin:process|restart");
    ASSERT_TRUE(reply.ok) << reply.json;
    const DWORD pid = new_child(kProbeName, before);
    ASSERT_NE(pid, 0u);
    // SYNCHRONIZE allows the wait below, and PROCESS_TERMINATE allows the cleanup if the copy is
    // left behind.
    copy.reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(copy);
  }
  // Bounded only so that a copy left behind fails the test instead of holding the run's output.
  const bool ended = WaitForSingleObject(copy.get(), 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended) << "the suspended copy outlived its application";
  if (!ended) TerminateProcess(copy.get(), 1);
}

TEST(PagePlatformWindows, RestartOfAMissingProgramSaysWhich) {
  Host h({"C:\\nowhere\\zb.exe"}, "net.zelbarion.agent", false);
  ASSERT_TRUE(h.app.has_value());
  h.backend->exe_path = L"C:\\nowhere\\zb.exe";
  const fw::PageReply reply = h.call("plugin:process|restart");
  EXPECT_FALSE(reply.ok);
  // An rfind at position 0 that returns 0 is a starts-with test, because the system's reason
  // follows the prefix and varies.
  EXPECT_EQ(json::parse(reply.json).get<std::string>().rfind("cannot restart: C:\\nowhere\\zb.exe: ", 0), 0u)
      << reply.json;
  // A failed restart leaves the exit request unset.
  EXPECT_FALSE(h.backend->requested_exit.has_value());
}

}  // namespace
