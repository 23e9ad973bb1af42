// zb_osproc_child <mode> [args...]: the child of the Windows process tests.
//   echo <code> [args...]  copies standard input to standard output, then prints the arguments as "a|b|",
//                          writes "oops" to standard error and exits with <code>
//   where <variable>       prints the working folder, a line feed and the variable's value
//   wait-stdin             reads standard input to its end, prints "saw-eof"
//   sleep                  prints "sleeping\n", then sleeps 30 s, whatever happens to its input
//   leave-sleeper          starts "sleep" as its own child, prints that child's id and a line feed once it sleeps,
//                          and ends, leaving it running, when its standard input ends
//   empty-write [pipe]     writes zero bytes, then "after an empty write", to standard output or to the named pipe
//   console                prints "no-console-window" or "console-window", then how many processes share its console
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "osproc/osproc.hpp"

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void put(HANDLE h, const std::string& s) {
  DWORD done = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

std::string read_input() {
  std::string all;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) all.append(buf, got);
  return all;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(wargv[i]));
  if (args.empty()) return 2;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string& mode = args[0];
  if (mode == "echo" && args.size() >= 2) {
    put(out, read_input());
    std::string joined;
    for (std::size_t i = 2; i < args.size(); ++i) joined += args[i] + "|";
    put(out, joined);
    put(GetStdHandle(STD_ERROR_HANDLE), "oops");
    return std::atoi(args[1].c_str());
  }
  if (mode == "where" && args.size() == 2) {
    wchar_t dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, dir);
    wchar_t value[256] = L"";
    GetEnvironmentVariableW(wargv[2], value, 256);
    put(out, utf8(dir) + "\n" + utf8(value));
    return 0;
  }
  if (mode == "wait-stdin") {
    read_input();
    put(out, "saw-eof\n");
    return 0;
  }
  if (mode == "sleep") {
    put(out, "sleeping\n");
    Sleep(30000);
    return 0;
  }
  if (mode == "leave-sleeper") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto started = osproc::spawn({self, {"sleep"}, {}});
    auto* sleeper = std::get_if<osproc::Child>(&started);
    if (sleeper == nullptr) return 3;
    char said[16];
    auto r = sleeper->stdout_pipe->read(said);
    if (!std::holds_alternative<std::size_t>(r) || std::get<std::size_t>(r) == 0) return 4;
    put(out, std::to_string(sleeper->process.id()) + "\n");
    read_input();
    return 0;
  }
  if (mode == "empty-write" && args.size() <= 2) {
    const HANDLE to =
        args.size() == 2 ? CreateFileW(wargv[2], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr) : out;
    if (to == INVALID_HANDLE_VALUE) return 3;
    DWORD done = 0;
    if (!WriteFile(to, "", 0, &done, nullptr)) return 4;
    put(to, "after an empty write");
    return 0;
  }
  if (mode == "console") {
    DWORD ids[16];
    const DWORD sharing = GetConsoleProcessList(ids, 16);
    put(out, std::string(GetConsoleWindow() == nullptr ? "no-console-window" : "console-window") + " " +
                 std::to_string(sharing));
    return 0;
  }
  return 2;
}
