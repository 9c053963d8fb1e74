#include "src/static/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "src/static/static_lookup.h"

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

file_facts facts_of(const struct stat& st) {
  using namespace std::chrono;
  // tv_nsec is never negative, so this floors toward the past also before 1970.
  auto ms = milliseconds(std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  return {static_cast<std::int64_t>(st.st_size), sys_time<milliseconds>(ms)};
}

bool within(std::string_view root, std::string_view real) { return real == root || is_inside(root, real); }

// A directory whose real path lies outside the root, reached through a link: nothing of it
// is opened or served, but its default document may lead back below the root, and is then
// looked up and opened like any other path.
site_file directory_outside() {
  site_file file;
  file.found = true;
  file.kind = path_kind::directory;
  return file;
}

bool is_directory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

path_kind kind_of(const std::string& path) noexcept {
  struct stat st;
  if (holds_nul(path) || ::stat(path.c_str(), &st) != 0) return path_kind::other;
  return kind_of_mode(st.st_mode);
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
  return facts_of(st);
}

std::system_error open_failure(std::string_view path, int error) {
  return std::system_error(error, std::generic_category(), "Cannot open the file " + std::string(path));
}

namespace {

constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// A descriptor that cannot read: enough to query the status and for the kernel to name the
// file, and granted without the right to read it.
constexpr int examine_flags = O_PATH | O_CLOEXEC;

bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }
bool no_descriptor_left(int error) { return error == EMFILE || error == ENFILE; }

// One open: the descriptor, or the reason there is none; `through_link` when a symbolic
// link may have been followed on the way.
struct attempt {
  int fd = -1;
  int error = 0;
  bool through_link = false;
  bool outside_directory = false;  // nothing opened: a link led to a directory outside the root
};

int open_how_resolving(int directory, const char* name, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  for (int tries = 1;; ++tries) {
    const int fd = static_cast<int>(::syscall(SYS_openat2, directory, name, &how, sizeof how));
    // A ".." walked while something was renamed: the kernel cannot vouch for the walk and
    // asks for another.
    if (fd >= 0 || errno != EAGAIN || tries == 8) return fd;
  }
}

// Where and how a site file is opened: `name` relative to `directory` with the kernel's
// `resolve` rules, or, where the kernel has no openat2 (`by_name`), `name` by plain open,
// links followed anywhere.
struct opener {
  int directory = AT_FDCWD;
  const char* name = nullptr;
  std::uint64_t resolve = RESOLVE_NO_SYMLINKS;
  bool by_name = false;

  attempt operator()(int flags) const {
    const int fd = by_name ? ::open(name, flags) : open_how_resolving(directory, name, flags, resolve);
    return {fd, fd >= 0 ? 0 : errno, by_name || (resolve & RESOLVE_NO_SYMLINKS) == 0};
  }
};

// The path the kernel names for an open descriptor, every link resolved; nullopt where
// /proc does not tell it.
std::optional<std::string> descriptor_path(int fd) {
  char proc[32] = "/proc/self/fd/";
  *std::to_chars(proc + 14, proc + sizeof proc - 1, fd).ptr = '\0';
  char resolved[PATH_MAX];
  const ssize_t n = ::readlink(proc, resolved, sizeof resolved);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof resolved) || resolved[0] != '/') return std::nullopt;
  return std::string(resolved, static_cast<std::size_t>(n));
}

// With no descriptor left to examine the file through, its kind, real path and facts come
// from queries of the path, and the answer carries none of its bytes.
site_file examine_by_name(const std::string& root, const std::string& path, std::string_view normal, int error) {
  site_file file;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return file;
  std::string real = real_path(path);
  if (!within(root, real)) return S_ISDIR(st.st_mode) ? directory_outside() : file;
  file.kind = kind_of_mode(st.st_mode);
  if (file.kind != path_kind::directory) file.facts = stat_file(real);
  if (real != normal) file.real = std::move(real);
  file.open_error = error;
  file.found = true;
  return file;
}

// What a path with a link on the way is opened beneath: the root's directory, and where
// the path leads when it had to be resolved by name. `open` names both while it is used.
struct beneath_root {
  http::file_handle directory;
  std::string resolved;
};

// Opens a path with a link on the way beneath the root's directory, which is opened by its
// path like everything else a request finds, so that the kernel follows links only where
// they stay below it; sets `open` to that way of opening. Nothing that may be outside is
// ever opened: what does not lead below the root is "nothing there" (ENOENT).
attempt open_beneath_root(const std::string& root, const std::string& path, beneath_root& place, opener& open) {
  place.directory = http::file_handle(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.directory) return {-1, no_descriptor_left(errno) ? errno : ENOENT};
  const std::optional<std::string_view> below = path_below_root(root, path);
  open = {place.directory.get(), below ? below->data() : nullptr, RESOLVE_BENEATH};
  const attempt opened = below ? open(read_flags) : attempt{-1, EXDEV};
  if (opened.error != EXDEV) return opened;
  // An absolute link, or a ".." above the root, lies on the way, and the kernel follows
  // neither beneath the root. The path resolved by name says where they lead; the open of
  // that place is again made beneath the root, so whatever changes in between, it can only
  // fail or find another file below the root.
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {-1, ENOENT};
  place.resolved = buffer;
  const std::optional<std::string_view> real_below = path_below_root(root, place.resolved);
  if (!real_below) return {-1, ENOENT, true, is_directory(buffer)};
  open.name = real_below->data();
  return open(read_flags);
}

}  // namespace

site_file open_site_file(const std::string& root, const std::string& path, std::string_view normal) {
  if (holds_nul(path)) return {};
  // Most paths hold no link. An open that refuses every link can only reach the file at
  // the path's normal form, which the caller placed below the root: a directory swapped for
  // a link on the way makes it fail, never lead elsewhere. Its real path is that form.
  opener open{AT_FDCWD, path.c_str()};
  attempt opened = open(read_flags);
  beneath_root place;  // kept while `open` may be used again
  if (opened.error == ELOOP) opened = open_beneath_root(root, path, place, open);
  if (opened.outside_directory) return directory_outside();
  if (opened.error == ENOSYS) {
    open = {AT_FDCWD, path.c_str(), 0, true};
    opened = open(read_flags);
  }
  int open_error = 0;
  if (opened.fd < 0 && !nothing_there(opened.error) && !no_descriptor_left(opened.error) &&
      opened.error != EXDEV) {
    // It may be there but not be readable (no right to read it, a socket): it is examined,
    // opened the same way, through a descriptor that can never read its bytes.
    open_error = opened.error;
    opened = open(examine_flags);
  }
  if (opened.fd < 0) {
    if (no_descriptor_left(opened.error)) return examine_by_name(root, path, normal, opened.error);
    return {};
  }

  http::file_handle handle(opened.fd);
  struct stat st;
  if (::fstat(opened.fd, &st) != 0) return {};
  site_file file;
  if (opened.through_link) {
    // Beneath the root the kernel has kept the descriptor inside; opened by name, this is
    // where containment is decided.
    std::optional<std::string> named = descriptor_path(opened.fd);
    if (!named) return {};
    if (!within(root, *named)) return S_ISDIR(st.st_mode) ? directory_outside() : site_file{};
    if (*named != normal) file.real = std::move(*named);
  }
  file.found = true;
  file.kind = kind_of_mode(st.st_mode);
  file.facts = facts_of(st);
  if (open_error == 0) file.handle = std::move(handle);
  file.open_error = open_error;
  return file;
}

}  // namespace ruelle::static_site
