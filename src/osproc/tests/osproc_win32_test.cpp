// The Windows process layer, run under Wine: every child is zb_osproc_child.exe (see win32_child.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "osproc/osproc.hpp"
#include "process_io.hpp"
#include "process_wait.hpp"
#include "temp_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using testsupport::read_all;
using testsupport::TempDir;
using testsupport::wait_at_most;

const fs::path kChild = ZB_OSPROC_CHILD;

osproc::Child spawn_ok(std::vector<std::string> args, fs::path dir = {}) {
  return testsupport::spawn_ok({kChild, std::move(args), std::move(dir)});
}

// The first line of a child's output, its line feed included; whatever came before the end if there is none.
std::string read_line(std::optional<osproc::Pipe>& pipe) {
  std::string line;
  char c = 0;
  while (pipe && (line.empty() || line.back() != '\n')) {
    auto r = pipe->read({&c, 1});
    if (!std::holds_alternative<std::size_t>(r) || std::get<std::size_t>(r) == 0) break;
    line += c;
  }
  return line;
}

// A sleeping child that has said so. Wine leaves the console host of a child stopped during its own start-up
// running for good, holding the child's pipes and this program's error output, which ctest reads to its end.
osproc::Child spawn_sleeper() {
  auto child = spawn_ok({"sleep"});
  EXPECT_EQ(read_line(child.stdout_pipe), "sleeping\n");
  return child;
}

// Wine answers a few calls otherwise than Windows does; the README lists where.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::uint32_t> still_running_or_code(osproc::ProcessHandle& p) {
  auto r = osproc::try_wait(p);
  auto* code = std::get_if<std::optional<std::uint32_t>>(&r);
  return code != nullptr ? *code : std::optional<std::uint32_t>(0xdead);
}

TEST(Spawn, PipesArgumentsExitCode) {
  // Quoting rules meet their edge cases: blanks, quotes, backslashes before a quote and at the end, empty, CJK.
  const std::vector<std::string> awkward = {"a b", "中文", "", R"(q"uote)", R"(back\slash)", R"(trail\)",
                                            R"(two\\"quoted)", "tab\there"};
  std::vector<std::string> args = {"echo", "7"};
  args.insert(args.end(), awkward.begin(), awkward.end());
  auto child = spawn_ok(args);
  ASSERT_TRUE(child.stdin_pipe && child.stdout_pipe && child.stderr_pipe);
  const std::string input = "fed through stdin\n";
  ASSERT_TRUE(std::holds_alternative<std::size_t>(child.stdin_pipe->write(input)));
  child.stdin_pipe->close();
  std::string want = input;
  for (const auto& a : awkward) want += a + "|";
  EXPECT_EQ(read_all(*child.stdout_pipe), want);
  EXPECT_EQ(read_all(*child.stderr_pipe), "oops");
  EXPECT_EQ(osproc::wait(child.process), 7u);
  EXPECT_EQ(osproc::wait(child.process), 7u) << "the answer is kept";
  EXPECT_EQ(still_running_or_code(child.process), 7u);
  EXPECT_NE(child.process.id(), 0u);
}

TEST(Spawn, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  const fs::path inner = dir.path / "Zelbarion FRP 数据";
  fs::create_directory(inner);
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZB_OSPROC_TEST_VALUE", L"kept as is"));
  auto child = spawn_ok({"where", "ZB_OSPROC_TEST_VALUE"}, inner);
  SetEnvironmentVariableW(L"ZB_OSPROC_TEST_VALUE", nullptr);
  const std::string got = read_all(*child.stdout_pipe);
  const auto lf = got.find('\n');
  ASSERT_NE(lf, std::string::npos) << got;
  EXPECT_TRUE(fs::equivalent(fs::u8path(got.substr(0, lf)), inner)) << got;
  EXPECT_EQ(got.substr(lf + 1), "kept as is");
  EXPECT_EQ(osproc::wait(child.process), 0u);
}

TEST(Spawn, StartFailuresAreErrors) {
  TempDir dir;
  const fs::path not_a_program = dir.path / "notes.exe";
  std::ofstream(not_a_program) << "plain text, not a program\n";
  const fs::path folder = dir.path / "zelbarion-agent.exe";
  fs::create_directory(folder);
  struct Case {
    const char* name;
    fs::path program;
    fs::path dir;
    int code;
  };
  const Case cases[] = {
      {"missing program", dir.path / "missing.exe", {}, ERROR_FILE_NOT_FOUND},
      // Wine refuses a folder as a program with ERROR_INVALID_HANDLE.
      {"folder", folder, {}, under_wine() ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED},
      {"not a program", not_a_program, {}, ERROR_BAD_EXE_FORMAT},
      {"missing working folder", kChild, dir.path / "nowhere", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    auto r = osproc::spawn({c.program, {"echo", "0"}, c.dir});
    ASSERT_TRUE(std::holds_alternative<osproc::Error>(r)) << c.name;
    const auto& e = std::get<osproc::Error>(r);
    EXPECT_EQ(e.code, c.code) << c.name << ": " << e.message;
    EXPECT_FALSE(e.message.empty()) << c.name;
    EXPECT_EQ(e.message.find_first_of("\r\n"), std::string::npos) << c.name << ": " << e.message;
    EXPECT_EQ(osproc::is_access_denied(e), c.code == ERROR_ACCESS_DENIED) << c.name;
  }
}

// CREATE_NO_WINDOW: a console of the child's own (it alone is attached to it) that has no window. Without the flag
// it would share ours or get one with a window; under a headless Wine it would have none at all.
TEST(Spawn, NoConsoleWindow) {
  auto child = spawn_ok({"console"});
  EXPECT_EQ(read_all(*child.stdout_pipe), "no-console-window 1");
  EXPECT_EQ(wait_at_most(child.process, 10s), 0u);
}

// The property that lets a restarted agent or any later child not keep an earlier child's input open.
TEST(Spawn, PipeEndsAreNotInheritedByLaterChildren) {
  auto a = spawn_ok({"wait-stdin"});
  auto b = spawn_sleeper();
  a.stdin_pipe->close();
  const auto a_end = wait_at_most(a.process, 10s);
  EXPECT_FALSE(osproc::terminate(b.process).has_value());
  EXPECT_EQ(wait_at_most(b.process, 10s), 1u) << "B outlives the test";
  if (!a_end) {
    osproc::terminate(a.process);
    FAIL() << "A never saw end of input: a child holds its stdin open";
  }
  EXPECT_EQ(a_end, 0u);
  EXPECT_EQ(read_all(*a.stdout_pipe), "saw-eof\n");
}

// A handle of ours that is inheritable (as libraries leave them) still stays out of the child: with our write end
// closed, the stray pipe is broken while the child runs, which it would not be if the child held a copy.
TEST(Spawn, ChildGetsOnlyItsStandardStreams) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE stray_read = nullptr;
  HANDLE stray_write = nullptr;
  ASSERT_TRUE(CreatePipe(&stray_read, &stray_write, &inherit, 0));
  auto child = spawn_sleeper();
  CloseHandle(stray_write);
  DWORD available = 0;
  const BOOL peeked = PeekNamedPipe(stray_read, nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = GetLastError();
  EXPECT_EQ(still_running_or_code(child.process), std::nullopt) << "the child still runs";
  osproc::terminate(child.process);
  EXPECT_EQ(wait_at_most(child.process, 10s), 1u);
  EXPECT_FALSE(peeked) << "the child holds our inheritable pipe end";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(stray_read);
}

TEST(Process, TerminateGivesExitCodeOne) {
  auto sleeper = spawn_sleeper();
  EXPECT_EQ(still_running_or_code(sleeper.process), std::nullopt) << "still running";
  EXPECT_FALSE(osproc::terminate(sleeper.process).has_value());
  EXPECT_EQ(wait_at_most(sleeper.process, 10s), 1u);
  EXPECT_EQ(read_all(*sleeper.stdout_pipe), "") << "its output ends once it is gone";
  EXPECT_FALSE(osproc::terminate(sleeper.process).has_value()) << "an ended process is no error";

  osproc::ProcessHandle empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_TRUE(osproc::terminate(empty).has_value());
  EXPECT_EQ(osproc::wait(empty), std::nullopt);
}

TEST(Process, DroppingTheHandleLeavesTheProcessRunning) {
  DWORD pid = 0;
  {
    auto child = spawn_sleeper();
    pid = child.process.id();
  }
  HANDLE again = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(again, 1);
  WaitForSingleObject(again, 10000);
  CloseHandle(again);
}

// What a test program leaves running ends with it (src/testsupport/leftovers_win32.cpp), so that nothing it started
// can hold the test's output after it.
TEST(Process, WhatATestProgramLeavesRunningEndsWithIt) {
  auto parent = spawn_ok({"leave-sleeper"});
  const std::string line = read_line(parent.stdout_pipe);
  const HANDLE left = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::strtoul(line.c_str(), nullptr, 10));
  ASSERT_NE(left, nullptr) << "the sleeper runs: " << line;
  EXPECT_EQ(WaitForSingleObject(left, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "while its parent runs";
  parent.stdin_pipe->close();
  EXPECT_EQ(wait_at_most(parent.process, 10s), 0u);
  const DWORD waited = WaitForSingleObject(left, 10000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(left, 1);
  CloseHandle(left);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the sleeper outlived the program that started it";
}

TEST(Pipe, ReadAfterWriterEndsAndMoves) {
  auto child = spawn_ok({"echo", "0"});
  child.stdin_pipe->close();
  osproc::Pipe moved = std::move(*child.stdout_pipe);
  EXPECT_FALSE(child.stdout_pipe->is_open());
  EXPECT_EQ(read_all(moved), "");
  char buf[8];
  auto r = moved.read(buf);
  ASSERT_TRUE(std::holds_alternative<std::size_t>(r));
  EXPECT_EQ(std::get<std::size_t>(r), 0u) << "end of input stays end of input";
  moved.close();
  EXPECT_TRUE(std::holds_alternative<osproc::Error>(moved.read(buf)));
  EXPECT_EQ(osproc::wait(child.process), 0u);
}

// A writer's zero-byte write reads as a successful read of nothing, which is not the end of its output. Wine drops
// such a write on a byte pipe (the kind standard output is), so there only the message pipe shows it.
TEST(Pipe, AnEmptyWriteIsNotTheEnd) {
  const std::string name = "\\\\.\\pipe\\zb-osproc-empty-write-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide_name(name.begin(), name.end());
  osproc::Pipe message_pipe(CreateNamedPipeW(wide_name.c_str(), PIPE_ACCESS_INBOUND,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                             nullptr));
  ASSERT_NE(message_pipe.native(), INVALID_HANDLE_VALUE);
  const bool through_message_pipe[] = {false, true};
  for (const bool through : through_message_pipe) {
    SCOPED_TRACE(through ? "message pipe" : "standard output");
    std::vector<std::string> args = {"empty-write"};
    if (through) args.push_back(name);
    auto child = spawn_ok(args);
    // The child has written and gone first: one that could not open the pipe would leave the read waiting.
    if (through) {
      ASSERT_EQ(wait_at_most(child.process, 10s), 0u);
    }
    EXPECT_EQ(read_all(through ? message_pipe : *child.stdout_pipe), "after an empty write");
    EXPECT_EQ(wait_at_most(child.process, 10s), 0u);
  }
}

TEST(DisplayPath, BackslashesAndUtf8) {
  EXPECT_EQ(osproc::display_path(fs::u8path("C:/Program Files/Zelbarion FRP/代理/../zelbarion-agent.exe")),
            "C:\\Program Files\\Zelbarion FRP\\zelbarion-agent.exe");
}

TEST(Error, SystemTextWithoutLineBreaks) {
  const auto e = osproc::make_error(ERROR_ACCESS_DENIED);
  EXPECT_EQ(e.code, 5);
  EXPECT_FALSE(e.message.empty());
  EXPECT_EQ(e.message.find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(osproc::is_access_denied(e));
  EXPECT_FALSE(osproc::is_access_denied(osproc::make_error(ERROR_FILE_NOT_FOUND)));
}

}  // namespace

namespace {

// Every detached body runs, also while the processors are busy: MinGW-w64's threads library loses some std::threads
// detached before they first run when the processors are loaded (the busy threads here stand in for the load).
TEST(Detached, EveryBodyRunsWhileTheProcessorsAreBusy) {
  std::atomic<bool> busy{true};
  std::vector<std::thread> burners;
  for (unsigned i = 0; i < std::max(4u, 2 * std::thread::hardware_concurrency()); ++i)
    burners.emplace_back([&busy] {
      while (busy) {
      }
    });
  int rounds = 0;
  bool all_ran = true;
  for (; rounds < 200 && all_ran; ++rounds) {
    // Shared with the body, so that one that runs late still finds it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    ASSERT_EQ(osproc::run_detached([ran] { *ran = true; }), std::nullopt);
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!*ran && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    all_ran = *ran;
  }
  busy = false;
  for (auto& burner : burners) burner.join();
  EXPECT_TRUE(all_ran) << "body " << rounds << " never ran";
}

}  // namespace
