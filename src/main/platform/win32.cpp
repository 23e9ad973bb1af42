// The Win32 twin of platform.hpp, and the configuration writer of supervisor_steps.hpp.
#include <windows.h>

#include <sddl.h>

#include <filesystem>

#include "osproc/osproc.hpp"
#include "platform/platform.hpp"
#include "supervisor_steps.hpp"
#include "windows/win.hpp"

namespace shell {

namespace fs = std::filesystem;
using fw::platform::detail::Handle;

namespace {

std::string os_error_text(DWORD code) { return osproc::make_error(static_cast<int>(code)).message; }

// Full access for this user, the system and the administrators, nothing inherited from above: what 0700 and 0600
// are on POSIX. `inherit` hands it on to what the folder will hold.
struct PrivateSecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  explicit PrivateSecurity(bool inherit) {
    const std::wstring user = fw::platform::detail::sid_string(fw::platform::detail::current_user());
    if (user.empty()) return;
    const std::wstring flags = inherit ? L"OICI" : L"";
    const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + user + L")(A;" + flags + L";FA;;;SY)(A;" + flags +
                              L";FA;;;BA)";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      attributes.lpSecurityDescriptor = descriptor;
  }
  ~PrivateSecurity() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor != nullptr ? &attributes : nullptr; }
};

bool set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::optional<std::string> write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(file, text.data(), chunk, &written, nullptr)) return os_error_text(GetLastError());
    if (written == 0) return os_error_text(ERROR_WRITE_FAULT);
    text.remove_prefix(written);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_config_if_missing(const fs::path& path, std::string_view text) {
  if (path_exists(path)) return std::nullopt;
  // Made under its own name, never replacing a file that appeared meanwhile, shared with no one while it is written,
  // and marked for deletion until it is complete: if the shell dies midway, the system deletes it as it closes the
  // handle, so no partial file and no temporary name is ever left behind.
  PrivateSecurity security(false);
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, security.get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? std::nullopt
                                                                     : std::optional<std::string>(os_error_text(code));
  }
  // A file system that cannot mark it still gets it whole or removed on every way out but a crash.
  const bool marked = set_delete_on_close(file.get(), true);
  auto failed = write_all(file.get(), text);
  if (!failed && !FlushFileBuffers(file.get())) failed = os_error_text(GetLastError());
  if (!failed && marked && !set_delete_on_close(file.get(), false)) failed = os_error_text(GetLastError());
  if (failed && !marked) {
    file.reset();
    DeleteFileW(path.c_str());
  }
  return failed;  // a failed write is still marked: closing the handle removes it
}

namespace os {

std::optional<std::string> make_private_dir(const fs::path& dir) {
  PrivateSecurity security(true);
  if (CreateDirectoryW(dir.c_str(), security.get())) return std::nullopt;
  const DWORD code = GetLastError();
  std::error_code ec;
  if (code == ERROR_ALREADY_EXISTS && fs::is_directory(dir, ec)) return std::nullopt;
  return os_error_text(code);
}

void write_stdout(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // A console shows text, not bytes: it gets the UTF-16 of the same text.
  if (DWORD mode = 0; GetConsoleMode(out, &mode)) {
    const std::wstring text = fw::platform::detail::wide(bytes);
    DWORD written = 0;
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  (void)write_all(out, bytes);  // an output that has gone takes nothing more
}

namespace {

struct ThreadJob {
  void (*job)(void*);
  void* arg;
};

DWORD WINAPI thread_main(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  job->job(job->arg);
  return 0;
}

}  // namespace

std::optional<std::string> run_on_thread(std::size_t stack, const char* name, void (*job)(void*), void* arg) {
  ThreadJob work{job, arg};
  // The size is the stack's reservation, as a program's own main thread has it.
  Handle thread(CreateThread(nullptr, stack, thread_main, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (thread == nullptr) return os_error_text(GetLastError());
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
    if (auto describe = reinterpret_cast<Describe>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription"))))
      describe(thread.get(), fw::platform::detail::wide(name).c_str());
  WaitForSingleObject(thread.get(), INFINITE);
  return std::nullopt;
}

}  // namespace os

}  // namespace shell
