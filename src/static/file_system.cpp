#include "src/static/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ruelle::static_site {
namespace {

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

path_kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return path_kind::regular_file;
  if (S_ISDIR(mode)) return path_kind::directory;
  return path_kind::other;
}

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

path_kind kind_of(const std::string& path) noexcept {
  struct stat st;
  if (holds_nul(path) || ::stat(path.c_str(), &st) != 0) return path_kind::other;
  return kind_of_mode(st.st_mode);
}

bool exists_not_directory(const std::string& path) noexcept {
  struct stat st;
  return !holds_nul(path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string real_path(const std::string& path) {
  if (holds_nul(path)) fail("cannot resolve real path", path, EINVAL);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) fail("cannot resolve real path", path, errno);
  return resolved;
}

namespace {

file_facts facts_of(const struct stat& st) {
  using namespace std::chrono;
  // tv_nsec is never negative, so this floors toward the past also before 1970.
  auto ms = milliseconds(std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  return {static_cast<std::int64_t>(st.st_size), sys_time<milliseconds>(ms)};
}

}  // namespace

file_facts stat_file(const std::string& path) {
  struct stat st;
  if (holds_nul(path)) fail("cannot query file status", path, EINVAL);
  if (::stat(path.c_str(), &st) != 0) fail("cannot query file status", path, errno);
  return facts_of(st);
}

http::file_handle open_file_bytes(const std::string& path) {
  const int fd = holds_nul(path) ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw std::system_error(holds_nul(path) ? EINVAL : errno, std::generic_category(), "Cannot open the file " + path);
  return http::file_handle(fd);
}

namespace {

// The result of an open that failed with `error`.
open_result not_opened(int error) { return {std::nullopt, error == ENOENT || error == ENOTDIR}; }

}  // namespace

open_result open_for_reading(const std::string& path, std::string_view normal) {
  if (holds_nul(path)) return {};
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Usually no component of the path is a symbolic link: then the kernel opens it in one
  // call and the real path is the path's lexical normal form.
  bool real_is_normal = false;
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd >= 0 && !path.empty() && path.front() == '/') {
    real_is_normal = true;
  } else if (fd < 0 && errno != ELOOP && errno != ENOSYS && errno != EXDEV) {
    return not_opened(errno);
  } else if (fd < 0) {
    fd = ::open(path.c_str(), flags);
    if (fd < 0) return not_opened(errno);
  }
  http::file_handle handle(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  std::string real;
  if (!real_is_normal) {
    // The kernel names the file behind the descriptor with every link resolved.
    char proc[32] = "/proc/self/fd/";
    *std::to_chars(proc + 14, proc + sizeof proc - 1, fd).ptr = '\0';
    char resolved[PATH_MAX];
    const ssize_t n = ::readlink(proc, resolved, sizeof resolved);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof resolved) || resolved[0] != '/') return {};
    const std::string_view named(resolved, static_cast<std::size_t>(n));
    if (named != normal) real = named;
  }
  return {open_file{std::move(handle), kind_of_mode(st.st_mode), facts_of(st), std::move(real)}};
}

}  // namespace ruelle::static_site
