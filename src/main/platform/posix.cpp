// The POSIX twin of platform.hpp, and the configuration writer of supervisor_steps.hpp.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"
#include "supervisor_steps.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int code) { return std::system_category().message(code); }

// Writes all of `text`; an interrupted write is repeated, one that takes no bytes is a failure.
std::optional<std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    if (n == 0) return os_error_text(EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Last resort where the file system has neither hard links nor a non-replacing rename: exclusive creation still
// never replaces a file, though a crash midway can leave it short.
std::optional<std::string> write_exclusive(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? std::nullopt : std::optional<std::string>(os_error_text(errno));
  auto failed = write_all(fd, text);
  if (!failed && ::fsync(fd) != 0) failed = os_error_text(errno);
  if (::close(fd) != 0 && !failed) failed = os_error_text(errno);
  return failed;
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Nothing when the file system cannot make unnamed files (the caller then takes the named route); else the outcome:
// empty on success or when a file of that name appeared meanwhile, or the error's text.
std::optional<std::optional<std::string>> write_unnamed_then_link(const fs::path& dir, const fs::path& path,
                                                                   std::string_view text) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return std::optional<std::string>(os_error_text(errno));
  }
  auto failed = write_all(fd, text);
  if (!failed && ::fsync(fd) != 0) failed = os_error_text(errno);
  if (failed) {
    ::close(fd);
    return failed;
  }
  // Linking never replaces an existing name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  const int link_error = errno;
  ::close(fd);
  if (linked != 0 && link_error != EEXIST) return std::nullopt;  // no /proc, say: the named route still works
  sync_folder(dir);
  return std::optional<std::string>();
}

}  // namespace

std::optional<std::string> write_config_if_missing(const fs::path& path, std::string_view text) {
  if (path_exists(path)) return std::nullopt;
  const fs::path dir = working_dir_for(path);

  // A file without a name until it is complete: a start killed midway leaves nothing behind in the folder.
  if (auto written = write_unnamed_then_link(dir, path, text)) return *written;

  // Written whole and synced under a temporary name first, then given its real name by an operation that fails
  // rather than replace a file that appeared meanwhile.
  std::string temp = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return os_error_text(errno);
  auto failed = write_all(fd, text);
  if (!failed && ::fsync(fd) != 0) failed = os_error_text(errno);
  if (::close(fd) != 0 && !failed) failed = os_error_text(errno);
  if (failed) {
    ::unlink(temp.c_str());
    return failed;
  }

  std::optional<std::string> result;
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(dir);
      return std::nullopt;
    }
    if (errno != EEXIST) result = write_exclusive(path, text);
  }
  ::unlink(temp.c_str());
  sync_folder(dir);
  return result;
}

namespace os {

std::optional<std::string> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  const int code = errno;
  std::error_code ec;
  if (code == EEXIST && fs::is_directory(dir, ec)) return std::nullopt;
  return os_error_text(code);
}

void write_stdout(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

namespace {

struct ThreadJob {
  void (*job)(void*);
  void* arg;
};

void* thread_main(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  job->job(job->arg);
  return nullptr;
}

}  // namespace

std::optional<std::string> run_on_thread(std::size_t stack, const char* name, void (*job)(void*), void* arg) {
  ThreadJob work{job, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace os

}  // namespace shell
