#include "osproc/osproc.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace osproc {

namespace fs = std::filesystem;

namespace {

std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring to_wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

Error last_error() { return make_error(static_cast<int>(GetLastError())); }

}  // namespace

Error make_error(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n != 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) wide.pop_back();
  return Error{code, to_utf8(wide)};
}

bool is_access_denied(const Error& error) { return error.code == ERROR_ACCESS_DENIED; }

// ---- Pipe ----

std::variant<std::size_t, Error> Pipe::read(std::span<char> buffer) {
  if (!is_open()) return make_error(ERROR_INVALID_HANDLE);
  if (buffer.empty()) return std::size_t{0};
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data(), want, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
      return make_error(static_cast<int>(code));
    }
    // Success with nothing read is the writer's zero-byte write, not the end: the end is a broken pipe.
    if (got > 0) return static_cast<std::size_t>(got);
  }
}

std::variant<std::size_t, Error> Pipe::write(std::span<const char> bytes) {
  if (!is_open()) return make_error(ERROR_INVALID_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(handle_, bytes.data() + done, want, &put, nullptr)) return last_error();
    done += put;
  }
  return done;
}

void Pipe::close() noexcept {
  if (is_open()) CloseHandle(std::exchange(handle_, invalid_native_handle));
}

// ---- ProcessHandle ----
// Closing a process handle neither kills nor leaves anything to reap here.

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), id_(std::exchange(other.id_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::exchange(other.process_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { release(); }

void ProcessHandle::release() noexcept {
  if (process_ != nullptr) CloseHandle(process_);
  process_ = nullptr;
  id_ = 0;
}

bool ProcessHandle::valid() const noexcept { return process_ != nullptr; }

std::uint32_t ProcessHandle::id() const noexcept { return id_; }

std::optional<std::uint32_t> wait(ProcessHandle& process) {
  if (!process.valid()) return std::nullopt;
  if (WaitForSingleObject(process.process_, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.process_, &code)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

std::variant<std::optional<std::uint32_t>, Error> try_wait(ProcessHandle& process) {
  if (!process.valid()) return make_error(ERROR_INVALID_HANDLE);
  switch (WaitForSingleObject(process.process_, 0)) {
    case WAIT_TIMEOUT:
      return std::optional<std::uint32_t>{};
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(process.process_, &code)) return last_error();
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(code));
    }
    default:
      return last_error();
  }
}

std::optional<Error> terminate(ProcessHandle& process) {
  if (!process.valid()) return make_error(ERROR_INVALID_HANDLE);
  if (TerminateProcess(process.process_, 1)) return std::nullopt;
  const Error error = last_error();
  // An ended process refuses termination; it is gone all the same.
  if (WaitForSingleObject(process.process_, 0) == WAIT_OBJECT_0) return std::nullopt;
  return error;
}

// ---- spawn ----

std::variant<Child, Error> spawn(const SpawnRequest& request) {
  std::error_code ec;
  const fs::path program = request.program.is_absolute() ? request.program : fs::absolute(request.program, ec);
  if (ec) return make_error(ec.value());

  // All ends start non-inheritable; only the child's three are made
  // inheritable, and the handle list below hands exactly those to this child.
  HANDLE ends[6] = {};  // in_read, in_write, out_read, out_write, err_read, err_write
  auto close_all = [&] {
    for (HANDLE& h : ends) {
      if (h != nullptr) CloseHandle(h);
      h = nullptr;
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (!CreatePipe(&ends[2 * i], &ends[2 * i + 1], nullptr, 0)) {
      const Error e = last_error();
      close_all();
      return e;
    }
  }
  HANDLE child_ends[3] = {ends[0], ends[3], ends[5]};
  for (HANDLE h : child_ends) {
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      const Error e = last_error();
      close_all();
      return e;
    }
  }

  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_storage(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    const Error e = last_error();
    close_all();
    return e;
  }
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, child_ends, sizeof child_ends, nullptr,
                                 nullptr)) {
    const Error e = last_error();
    DeleteProcThreadAttributeList(attrs);
    close_all();
    return e;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = ends[0];
  startup.StartupInfo.hStdOutput = ends[3];
  startup.StartupInfo.hStdError = ends[5];
  startup.lpAttributeList = attrs;

  const std::wstring program_w = program.wstring();
  std::string command_line = quote_windows_argument(to_utf8(program_w));
  for (const auto& arg : request.args) command_line += ' ' + quote_windows_argument(arg);
  std::wstring command_line_w = to_wide(command_line);
  const std::wstring dir_w = request.working_dir.wstring();

  PROCESS_INFORMATION info{};
  const BOOL ok = CreateProcessW(program_w.c_str(), command_line_w.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                 dir_w.empty() ? nullptr : dir_w.c_str(), &startup.StartupInfo, &info);
  const Error start_error = ok ? Error{} : last_error();
  DeleteProcThreadAttributeList(attrs);
  for (HANDLE& h : child_ends) CloseHandle(h);
  ends[0] = ends[3] = ends[5] = nullptr;
  if (!ok) {
    close_all();
    return start_error;
  }
  CloseHandle(info.hThread);

  Child child;
  child.process = ProcessHandle(info.hProcess, info.dwProcessId);
  child.stdin_pipe = Pipe(ends[1]);
  child.stdout_pipe = Pipe(ends[2]);
  child.stderr_pipe = Pipe(ends[4]);
  return child;
}

void ignore_broken_pipes() {}

std::optional<Error> run_detached(std::function<void()> body) {
  auto job = std::make_unique<std::function<void()>>(std::move(body));
  auto start = [](void* raw) -> DWORD {
    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(raw));
    (*run)();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, start, job.get(), 0, nullptr);
  if (thread == nullptr) return last_error();
  job.release();  // the thread owns it now
  CloseHandle(thread);
  return std::nullopt;
}

std::string display_path(const std::filesystem::path& path) {
  return to_utf8(path.lexically_normal().make_preferred().wstring());
}

}  // namespace osproc
