#pragma once
// The Windows probes' main: decodes the wide command line and brings instance_probe::run the process's standard
// input and output.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/instance_probe_main.hpp"
#include "windows/win.hpp"

namespace instance_probe {

inline void put_stdout(const std::string& line) {
  const std::string text = line + "\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

inline void wait_for_stdin_end() {
  char buf[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

// echo_args: first prints "arg <text>" for each of its own arguments, as the restarted shell's stand-in does.
inline int windows_main(const std::string& name, bool echo_args) {
  namespace detail = fw::platform::detail;
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    put_stdout("usage: " + name + " <identifier> [args...]");
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    args.push_back(detail::utf8(std::wstring_view(wargv[i])));
    if (echo_args) put_stdout("arg " + escaped(args.back()));
  }
  std::error_code ec;
  const std::string cwd = detail::path_utf8(std::filesystem::current_path(ec));
  return run(detail::utf8(std::wstring_view(wargv[1])), args, cwd, {put_stdout, wait_for_stdin_end});
}

}  // namespace instance_probe
