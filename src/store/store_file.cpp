#include "src/store/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ruelle::store {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view action, const std::string& path, int error) {
  throw file_error("Cannot " + std::string(action) + " file " + path + ": " +
                   std::generic_category().message(error));
}

// Closes the descriptor when the scope ends, unless it was closed on purpose already.
class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  ~fd_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over: the guard no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result: close() may be the first to report a failed write.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The temporary files of `target` are named ".<file name>.tmp-" and six characters.
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }
constexpr std::size_t temporary_suffix_length = 6;  // mkostemp's XXXXXX

// Writes `content` to a new temporary file beside `target` with the permission bits of
// `target_status`, syncs it and renames it over `target`. Returns false, having changed
// nothing, when the directory does not let us make the temporary file.
bool write_and_rename(const fs::path& target, const struct stat& target_status, std::string_view content,
                      const std::string& path) {
  std::string temporary =
      (target.parent_path() / (temporary_prefix(target) + std::string(temporary_suffix_length, 'X'))).string();
  fd_guard fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM) return false;
    fail("write", path, errno);
  }
  try {
    if (::fchmod(fd.get(), target_status.st_mode & 07777) != 0) fail("write", path, errno);
    if (target_status.st_uid != ::geteuid() || target_status.st_gid != ::getegid()) {
      // Keeping the owner needs privileges; without them the file becomes ours, as any
      // rewritten file would.
      [[maybe_unused]] const int ignored = ::fchown(fd.get(), target_status.st_uid, target_status.st_gid);
    }
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) fail("write", path, errno);
    if (fd.close() != 0) fail("write", path, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("write", path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return true;
}

// Writes `content` over `target` in place, for a file that may be written in a directory
// that may not. Room for the new content is reserved first, past the end of the file and
// without changing its size, so that a full disk is found before the old content is touched
// and a crash right after the reservation still leaves the old content alone. A failure
// during the write itself can leave the file part old, part new, as any in-place write can.
void write_in_place(const fs::path& target, std::string_view content, const std::string& path) {
  fd_guard fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("write", path, errno);
  // A file system that cannot reserve room (EOPNOTSUPP) is written without the reservation.
  if (!content.empty() && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
      errno != EOPNOTSUPP) {
    fail("write", path, errno);
  }
  write_all(fd.get(), content, path);
  if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) fail("write", path, errno);
  if (::fsync(fd.get()) != 0) fail("write", path, errno);
  if (fd.close() != 0) fail("write", path, errno);
}

// Makes the rename durable. The new content is in place by now, so a directory that cannot
// be synced (some file systems refuse) does not undo the write and is not reported.
void sync_directory(const fs::path& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Opens the directory that holds the real file at `path` and waits for its lock. Returns
// -1, having locked nothing, when the path cannot be resolved or the directory may not be
// opened: the file's own lock then keeps the sequences apart.
int lock_directory_of(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return -1;
  const int fd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int failure = errno;
    ::close(fd);
    fail("lock", path, failure);
  }
  return fd;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool is_file(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

locked_file::locked_file(const std::string& path) : path_(path), directory_(lock_directory_of(path)) {
  try {
    for (;;) {
      fd_guard file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (file.get() < 0) fail("open", path, errno);
      struct stat opened {};
      if (::fstat(file.get(), &opened) != 0) fail("read", path, errno);
      if (S_ISDIR(opened.st_mode)) fail("read", path, EISDIR);
      // The same refusal as std::filesystem::copy_file gives for a file that is not regular.
      if (!S_ISREG(opened.st_mode)) fail("read", path, ENOTSUP);
      while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) fail("lock", path, errno);
      }
      // A sequence that held the lock may have renamed a new file over the one opened here,
      // or written this one in place: its size is the one it has now.
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0 && same_file(named, opened)) {
        if (::fstat(file.get(), &opened) != 0) fail("read", path, errno);
        size_ = static_cast<std::size_t>(opened.st_size);
        file_ = file.release();
        return;
      }
    }
  } catch (...) {
    if (directory_ >= 0) ::close(directory_);
    throw;
  }
}

locked_file::~locked_file() {
  // Closing the last descriptor of an open file releases its lock.
  ::close(file_);
  if (directory_ >= 0) ::close(directory_);
}

std::string locked_file::read(std::size_t spare) const {
  std::string content;
  content.reserve(size_ + spare);
  content.resize(size_);
  std::size_t done = 0;
  while (done < size_) {
    const ssize_t got = ::pread(file_, content.data() + done, size_ - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

void remove_stale_temporaries(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return;
  const std::string prefix = temporary_prefix(target);
  DIR* const directory = ::opendir(target.parent_path().c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + temporary_suffix_length && name.starts_with(prefix)) {
      ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

void replace_file(const std::string& path, std::string_view content) {
  // The rename must land on the file itself, not on a link to it, or the link would be
  // replaced by a plain file.
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) fail("write", path, error.value());
  {
    // A store that may not be written stays refused, although the rename would only need
    // the directory's rights.
    fd_guard probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (probe.get() < 0) fail("write", path, errno);
  }
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) fail("write", path, errno);
  if (write_and_rename(target, status, content, path))
    sync_directory(target.parent_path());
  else
    write_in_place(target, content, path);
}

}  // namespace ruelle::store
