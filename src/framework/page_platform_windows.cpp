// Windows twin of page_platform.hpp.
#include "windows/win.hpp"  // windows.h first: the other system headers build on it

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "osproc/osproc.hpp"
#include "page_platform.hpp"

namespace fw::page_platform {

namespace {

namespace detail = fw::platform::detail;

// The output buffer is freed even on failure, as SHGetKnownFolderPath's caller must do; the
// HRESULT goes into the error as its code.
Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
  wchar_t* folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr)) {
    CoTaskMemFree(folder);
    return err(detail::sys_error(std::string("cannot find the ") + what + " folder", static_cast<DWORD>(hr)));
  }
  std::string text = path_text(std::filesystem::path(folder));
  CoTaskMemFree(folder);
  return text;
}

Result<std::string> roaming() { return known_folder(FOLDERID_RoamingAppData, "roaming application-data"); }
Result<std::string> local() { return known_folder(FOLDERID_LocalAppData, "local application-data"); }

// GetTempPathW returns the length without its terminator, or the size it needs when the buffer is
// too small, so n above the buffer's size counts as failure. Example: "C:\Temp\" becomes
// "C:\Temp", while "C:\" keeps its separator.
Result<std::string> temp_dir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n > buf.size()) return err(detail::sys_error("cannot find the temporary folder"));
  buf.resize(n);
  // The answer ends in a separator; a folder name does not, except for a drive's root.
  if (buf.size() > 3 && buf.back() == L'\\') buf.pop_back();
  return path_text(std::filesystem::path(buf));
}

}  // namespace

// Unlike the Linux twin, "Cache" and "LocalData" share the local application-data folder, and
// "AppLocalData" and "AppCache" both name <local>/<identifier>; "AppLog" is
// <local>/<identifier>/logs.
Result<std::string> base_directory(std::string_view name, const AppFolders& app) {
  if (name == "Audio") return known_folder(FOLDERID_Music, "music");
  if (name == "Cache" || name == "LocalData") return local();
  if (name == "Config") return roaming();
  if (name == "Data") return app.data_home();
  if (name == "Document") return known_folder(FOLDERID_Documents, "documents");
  if (name == "Download") return known_folder(FOLDERID_Downloads, "downloads");
  if (name == "Picture") return known_folder(FOLDERID_Pictures, "pictures");
  if (name == "Public") return known_folder(FOLDERID_Public, "public");
  if (name == "Video") return known_folder(FOLDERID_Videos, "videos");
  if (name == "Desktop") return known_folder(FOLDERID_Desktop, "desktop");
  if (name == "Template") return known_folder(FOLDERID_Templates, "templates");
  if (name == "Temp") return temp_dir();
  if (name == "AppConfig") return app_subdir(app, roaming());
  if (name == "AppData") return app.app_data();
  if (name == "AppLocalData" || name == "AppCache") return app_subdir(app, local());
  if (name == "AppLog") return app_subdir(app, local(), "/logs");
  if (name == "Font") return known_folder(FOLDERID_Fonts, "fonts");
  if (name == "Home") return known_folder(FOLDERID_Profile, "user profile");
  if (name == "Executable") return err("the executable folder is not available on this platform");
  if (name == "Runtime") return err("the runtime folder is not available on this platform");
  return err("unknown directory \"" + std::string(name) + "\"");
}

std::string path_text(const std::filesystem::path& path) { return detail::utf8(path.generic_wstring()); }

namespace {

// The new instance, created suspended. Dropped without being let go, it is ended: a copy that never ran holds
// nothing, and must not linger.
struct Suspended {
  detail::Handle process;
  detail::Handle thread;
  // Set only when ResumeThread succeeded; until then, the destructor ends the process.
  bool resumed = false;
  ~Suspended() {
    if (!resumed && process) TerminateProcess(process.get(), 1);
  }
};

// A copy of a standard handle that the new instance may inherit, or null.
HANDLE inheritable_copy(DWORD which) {
  // A process without that standard handle gives null here, and the handle is simply not
  // inherited.
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  // The copy is made inheritable here, so the inheritance flag of the original handle does not
  // matter.
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

// Created suspended and let go in the framework's last step, once the single-instance pipe and the windows are
// gone, so it cannot meet them; it inherits this process's standard handles and nothing else.
Result<std::function<void()>> prepare_restart(const std::filesystem::path& executable, std::vector<std::string> args) {
  const std::string shown = detail::path_utf8(executable);
  // With no arguments, the command line holds just the program path in UTF-8.
  if (args.empty()) args.push_back(shown);
  std::string command_line;
  // Each argument is quoted for the Windows command-line rules, and the arguments are joined with
  // spaces.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) command_line += ' ';
    command_line += osproc::quote_windows_argument(args[i]);
  }
  std::wstring command_line_w = detail::wide(command_line);

  // std_handles keeps the three positions, nulls included, for STARTUPINFO; inherited holds only
  // the real copies, for the attribute list and for closing.
  HANDLE std_handles[3] = {inheritable_copy(STD_INPUT_HANDLE), inheritable_copy(STD_OUTPUT_HANDLE),
                           inheritable_copy(STD_ERROR_HANDLE)};
  std::vector<HANDLE> inherited;
  for (HANDLE h : std_handles)
    if (h != nullptr) inherited.push_back(h);
  auto close_copies = [&] {
    for (HANDLE h : inherited) CloseHandle(h);
  };

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<char> attr_storage;
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (!inherited.empty()) {
    SIZE_T attr_size = 0;
    // The first call only reports the size the list needs; its failure here is expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    attr_storage.resize(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
      const DWORD code = GetLastError();
      close_copies();
      return err(detail::sys_error("cannot restart", code));
    }
    // PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits inheritance to these handles, so passing TRUE to
    // CreateProcessW hands over no other inheritable handle of this process.
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD code = GetLastError();
      DeleteProcThreadAttributeList(attrs);
      close_copies();
      return err(detail::sys_error("cannot restart", code));
    }
    startup.lpAttributeList = attrs;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_handles[0];
    startup.StartupInfo.hStdOutput = std_handles[1];
    startup.StartupInfo.hStdError = std_handles[2];
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  // The executable is named apart from the command line, so it is not searched for. The command
  // line goes in as a writable buffer because CreateProcessW may change it. A null environment
  // gives the child this process's environment.
  const BOOL started = CreateProcessW(executable.c_str(), command_line_w.data(), nullptr, nullptr,
                                      inherited.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
                                      &startup.StartupInfo, &info);
  // The error code is taken before the cleanup calls below can overwrite it. The copies are closed
  // either way, since the child holds its own inherited ones.
  const DWORD code = started ? 0 : GetLastError();
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
  close_copies();
  if (!started) return err(detail::sys_error("cannot restart: " + shown, code));

  // The shared Suspended travels inside the returned function, so dropping every copy of it
  // without calling it ends the child.
  auto child = std::make_shared<Suspended>();
  child->process.reset(info.hProcess);
  child->thread.reset(info.hThread);
  return std::function<void()>([child] {
    // ResumeThread returns (DWORD)-1 on failure; resumed then stays false, and the destructor ends
    // the process.
    if (ResumeThread(child->thread.get()) != static_cast<DWORD>(-1)) child->resumed = true;
  });
}

}  // namespace fw::page_platform
