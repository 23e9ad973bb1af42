/*
 * Implements the demo agent's host interface on Windows with Win32 handles and Winsock. Text
 * crosses the system as UTF-16 and goes through utf8 and wide, so arguments, environment values,
 * paths and error texts reach the agent as UTF-8. Writes loop over WriteFile or send and stop
 * silently on a failure or zero bytes; reads and receives give 0 on any error, the same as end of
 * input. init starts Winsock, so it must run before any socket call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "host.hpp"

namespace demo::host {

namespace {

// With size -1 the input is NUL-terminated and n counts the terminator, which is dropped; with an
// explicit size nothing is dropped. A failed conversion gives an empty string.
std::string utf8(const wchar_t* w, int size = -1) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, size, out.data(), n, nullptr, nullptr);
  if (size < 0) out.pop_back();  // the terminator counted in n
  return out;
}

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

void write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    // Each WriteFile takes at most 1 GiB, so the count always fits a DWORD.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h, bytes.data(), want, &put, nullptr) || put == 0) return;  // reader gone
    bytes.remove_prefix(put);
  }
}

}  // namespace

std::string launch_report(int, char**) {
  std::string out = "cmdline: " + utf8(GetCommandLineW()) + "\n";
  // 32768 wide characters hold the longest extended-length path. n is the length without the
  // terminator and is passed as an explicit size; on failure it is 0 and the text is empty.
  wchar_t cwd[32768];
  const DWORD n = GetCurrentDirectoryW(32768, cwd);
  out += "cwd: " + utf8(cwd, static_cast<int>(n)) + "\n";
  // A console of its own with no window is what CREATE_NO_WINDOW gives.
  out += std::string("console: ") + (GetConsoleCP() != 0 ? "yes" : "no") + "\n";
  out += std::string("console window: ") + (GetConsoleWindow() != nullptr ? "yes" : "no") + "\n";
  return out;
}

void init() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

std::vector<std::string> arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line keeps every character.
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; wargv != nullptr && i < argc; ++i) args.push_back(utf8(wargv[i]));
  if (wargv != nullptr) LocalFree(wargv);
  return args;
}

std::optional<std::string> env(const char* name) {
  const std::wstring wname = wide(name);
  // The first call asks for the size including the terminator and gives 0 when the variable is
  // missing. The second returns the length without it, which the resize trims to.
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return utf8(value.c_str());
}

std::optional<std::filesystem::path> own_executable() {
  // Starts at MAX_PATH and doubles the buffer while the result fills it, since a truncated path
  // comes back as exactly the buffer size.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

// TerminateProcess cannot be refused, and nothing else asks a process without a window to end.
void refuse_termination() {}

void exit_now(int code) { ExitProcess(static_cast<UINT>(code)); }

std::string last_error_text() {
  // A nonzero Winsock error is preferred; otherwise the thread's last Win32 error is used.
  const DWORD code = WSAGetLastError() != 0 ? static_cast<DWORD>(WSAGetLastError()) : GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When the system has no text for the code, the number itself is reported. The message's
  // trailing CR and LF are stripped below.
  std::string out = text != nullptr ? utf8(text) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void write_stdout(std::string_view bytes) { write_handle(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
void write_stderr(std::string_view bytes) { write_handle(GetStdHandle(STD_ERROR_HANDLE), bytes); }

void close_stdout() {
  // The standard handle is cleared as well, so later write_stdout calls fail at WriteFile and
  // stop.
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
}

std::size_t read_stdin(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, want, &got, nullptr)) return 0;
  return got;
}

void append_to_file(const char* path, std::string_view bytes) {
  // FILE_APPEND_DATA writes at the end, OPEN_ALWAYS creates a missing file, and the share flags
  // let others read and append meanwhile.
  const HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  write_handle(h, bytes);
  CloseHandle(h);
}

std::optional<Socket> listen_loopback(std::uint16_t& port) {
  // Sockets are not inherited: WSA_FLAG_NO_HANDLE_INHERIT.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 32) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = WSAGetLastError();
    closesocket(s);
    // The Winsock error is restored after closesocket so that last_error_text reports the call
    // that failed.
    WSASetLastError(error);
    return std::nullopt;
  }
  port = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

std::optional<Socket> accept_connection(Socket listener) {
  const SOCKET conn = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (conn == INVALID_SOCKET) return std::nullopt;
  // Winsock takes the receive timeout as a DWORD of milliseconds, 5000 here, matching the 5 s used
  // on POSIX.
  const DWORD timeout_ms = 5000;
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  return static_cast<Socket>(conn);
}

std::size_t receive(Socket s, char* buffer, std::size_t size) {
  // Unlike the POSIX version there is no retry: a timeout, error or close all give 0. Requests are
  // capped at 1 MiB so the size fits an int.
  const int n = recv(static_cast<SOCKET>(s), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void send_all(Socket s, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = send(static_cast<SOCKET>(s), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void finish_connection(Socket s) {
  shutdown(static_cast<SOCKET>(s), SD_SEND);
  closesocket(static_cast<SOCKET>(s));
}

}  // namespace demo::host
