#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "host.hpp"

namespace testsupport {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // The process environment, which CreateProcess hands on; the C runtime's copy is not used by these tests.
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

std::string http_get(int port, const std::string& path) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return {};
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return {};
  }
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)send(s, req.data(), static_cast<int>(req.size()), 0);
  std::string response;
  char buf[4096];
  int n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  closesocket(s);
  return response;
}

const std::uint32_t terminated_exit_code = 1;

std::optional<unsigned> unix_mode(const std::filesystem::path&) { return std::nullopt; }

std::filesystem::path process_image(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t name[32768];
  DWORD size = 32768;
  const bool found = QueryFullProcessImageNameW(process, 0, name, &size) != 0;
  CloseHandle(process);
  return found ? std::filesystem::path(std::wstring(name, size)) : std::filesystem::path();
}

// The shell writes its log to the standard output handle, not through the C runtime's descriptors.
StdoutRedirect::StdoutRedirect(const std::filesystem::path& file) {
  std::fflush(stdout);
  saved_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
}

StdoutRedirect::~StdoutRedirect() {
  std::fflush(stdout);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
  if (out != nullptr && out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

}  // namespace testsupport
