#include "src/static/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ruelle::static_site {
namespace {

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

path_kind kind_of(const std::string& path) noexcept {
  struct stat st;
  if (holds_nul(path) || ::stat(path.c_str(), &st) != 0) return path_kind::other;
  if (S_ISREG(st.st_mode)) return path_kind::regular_file;
  if (S_ISDIR(st.st_mode)) return path_kind::directory;
  return path_kind::other;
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

std::optional<open_file> open_for_reading(const std::string& path) {
  if (holds_nul(path)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto handle = std::make_shared<const http::file_handle>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // The kernel names the file behind the descriptor with every link resolved.
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  char resolved[PATH_MAX];
  const ssize_t n = ::readlink(proc, resolved, sizeof resolved);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof resolved) || resolved[0] != '/') return std::nullopt;
  return open_file{std::move(handle), facts_of(st), std::string(resolved, static_cast<std::size_t>(n))};
}

}  // namespace ruelle::static_site
