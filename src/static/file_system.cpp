#include "src/static/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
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

file_facts stat_file(const std::string& path) {
  struct stat st;
  if (holds_nul(path)) fail("cannot query file status", path, EINVAL);
  if (::stat(path.c_str(), &st) != 0) fail("cannot query file status", path, errno);
  using namespace std::chrono;
  // tv_nsec is never negative, so this floors toward the past also before 1970.
  auto ms = milliseconds(std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  return {static_cast<std::int64_t>(st.st_size), sys_time<milliseconds>(ms)};
}

}  // namespace ruelle::static_site
