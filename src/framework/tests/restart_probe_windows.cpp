// Stands in for the restarted shell: zb_restart_probe <identifier> [args...] prints "arg <text>" for each argument
// (escaped as instance_probe_main.hpp does), then runs as the single-instance probe does.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/instance_probe_main.hpp"
#include "windows/win.hpp"

namespace {

namespace detail = fw::platform::detail;

void put(const std::string& line) {
  const std::string text = line + "\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void wait_for_input_end() {
  char buf[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    put("usage: zb_restart_probe <identifier> [args...]");
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    args.push_back(detail::utf8(std::wstring_view(wargv[i])));
    put("arg " + instance_probe::escaped(args.back()));
  }
  std::error_code ec;
  const std::string cwd = detail::path_utf8(std::filesystem::current_path(ec));
  return instance_probe::run(detail::utf8(std::wstring_view(wargv[1])), args, cwd, {put, wait_for_input_end});
}
