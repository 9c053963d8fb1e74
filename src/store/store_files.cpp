/*
 * Carries out each store file operation as a system call and hands its failure back as an errno
 * value, so the caller alone decides what a failure means. open and create_temporary fill a
 * file_handle, the calls on a file borrow its descriptor, and close takes it out. flock, pread and
 * write are repeated when a signal interrupts them.
 */
#include "src/store/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ruelle::store {

namespace {

// 0 when a call that reports through errno succeeded, its errno otherwise.
int result_of(bool succeeded) { return succeeded ? 0 : errno; }

}  // namespace

int system_store_files::resolve(const std::string& path, std::string& real) {
  std::error_code error;
  // On failure canonical returns an empty path, so real loses its earlier content.
  real = std::filesystem::canonical(path, error).string();
  return error.value();
}

int system_store_files::examine_path(const std::string& path, struct stat& status) {
  return result_of(::stat(path.c_str(), &status) == 0);
}

int system_store_files::open(const std::string& path, int flags, file_handle& file) {
  file = file_handle(::open(path.c_str(), flags | O_CLOEXEC));
  return result_of(static_cast<bool>(file));
}

int system_store_files::examine(const file_handle& file, struct stat& status) {
  return result_of(::fstat(file.get(), &status) == 0);
}

int system_store_files::lock(const file_handle& file) {
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int system_store_files::read_at(const file_handle& file, char* into, std::size_t size, std::uint64_t offset,
                                std::size_t& got) {
  for (;;) {
    // pread may return fewer bytes than asked; locked_file::read then asks again from the new
    // offset.
    const ssize_t read = ::pread(file.get(), into, size, static_cast<off_t>(offset));
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int system_store_files::create_temporary(std::string& name, file_handle& file) {
  // mkostemp overwrites the X characters in the caller's string, which write_and_rename then needs
  // to rename or remove the file.
  file = file_handle(::mkostemp(name.data(), O_CLOEXEC));
  return result_of(static_cast<bool>(file));
}

int system_store_files::copy_mode(const file_handle& file, const struct stat& like) {
  // The mask drops the file type bits: 0100644 becomes 0644.
  if (::fchmod(file.get(), like.st_mode & 07777) != 0) return errno;
  if (like.st_uid != ::geteuid() || like.st_gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(file.get(), like.st_uid, like.st_gid);
  }
  return 0;
}

int system_store_files::write(const file_handle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write continues with the rest: if 4 of 10 bytes went out, the next call gets the
    // last 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int system_store_files::reserve(const file_handle& file, std::size_t size) {
  // fallocate refuses a length of 0 with EINVAL, so write_in_place skips this call for empty
  // content.
  return result_of(::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0);
}

int system_store_files::truncate(const file_handle& file, std::size_t size) {
  // After 60 bytes are written over an old 100, this cuts off the 40 old ones left behind.
  return result_of(::ftruncate(file.get(), static_cast<off_t>(size)) == 0);
}

int system_store_files::sync(const file_handle& file) { return result_of(::fsync(file.get()) == 0); }

// The handle gives up the descriptor first, so it cannot close the number a second time, even when
// close fails.
int system_store_files::close(file_handle& file) { return result_of(::close(file.release()) == 0); }

int system_store_files::rename(const std::string& from, const std::string& to) {
  return result_of(::rename(from.c_str(), to.c_str()) == 0);
}

int system_store_files::remove(const std::string& path) { return result_of(::unlink(path.c_str()) == 0); }

int system_store_files::list(const std::string& directory, std::vector<std::string>& names) {
  DIR* const opened = ::opendir(directory.c_str());
  // Names are appended, so what the vector held before stays.
  if (opened == nullptr) return errno;
  while (const dirent* entry = ::readdir(opened)) names.emplace_back(entry->d_name);
  ::closedir(opened);
  return 0;
}

store_files& system_files() {
  static system_store_files files;
  return files;
}

}  // namespace ruelle::store
