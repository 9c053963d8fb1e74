#include "src/store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace ruelle::store {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view action, const std::string& path, int error) {
  throw file_error("Cannot " + std::string(action) + " file " + path + ": " +
                   std::generic_category().message(error));
}

// Fails the write of `path` when a call of it gave `error`.
void check_write(int error, const std::string& path) {
  if (error != 0) fail("write", path, error);
}

// The temporary files of `target` are named ".<file name>.tmp-" and six characters.
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }
constexpr std::size_t temporary_suffix_length = 6;  // mkostemp's XXXXXX

// Writes `content` to a new temporary file beside `target` with the permission bits of
// `target_status`, syncs it and renames it over `target`. Returns false, having changed
// nothing, when the directory does not let us make the temporary file.
bool write_and_rename(store_files& files, const fs::path& target, const struct stat& target_status,
                      std::string_view content, const std::string& path) {
  std::string temporary =
      (target.parent_path() / (temporary_prefix(target) + std::string(temporary_suffix_length, 'X'))).string();
  file_handle file;
  if (const int error = files.create_temporary(temporary, file)) {
    if (error == EACCES || error == EPERM) return false;
    fail("write", path, error);
  }
  try {
    check_write(files.copy_mode(file, target_status), path);
    check_write(files.write(file, content), path);
    check_write(files.sync(file), path);
    check_write(files.close(file), path);
    check_write(files.rename(temporary, target.string()), path);
  } catch (...) {
    files.remove(temporary);
    throw;
  }
  return true;
}

// Writes `content` over `target` in place, for a file that may be written in a directory
// that may not. Room for the new content is reserved first, past the end of the file and
// without changing its size, so that a full disk is found before the old content is touched
// and a crash right after the reservation still leaves the old content alone. A failure
// during the write itself can leave the file part old, part new, as any in-place write can.
void write_in_place(store_files& files, const fs::path& target, std::string_view content,
                    const std::string& path) {
  file_handle file;
  check_write(files.open(target.string(), O_WRONLY, file), path);
  if (!content.empty()) {
    // A file system that cannot reserve room (EOPNOTSUPP) is written without the reservation.
    const int error = files.reserve(file, content.size());
    if (error != EOPNOTSUPP) check_write(error, path);
  }
  check_write(files.write(file, content), path);
  check_write(files.truncate(file, content.size()), path);
  check_write(files.sync(file), path);
  check_write(files.close(file), path);
}

// Makes the rename durable. The new content is in place by now, so a directory that cannot
// be synced (some file systems refuse) does not undo the write and is not reported.
void sync_directory(store_files& files, const fs::path& directory) {
  file_handle opened;
  if (files.open(directory.empty() ? "." : directory.string(), O_RDONLY | O_DIRECTORY, opened) != 0) return;
  files.sync(opened);
}

// Opens the directory that holds the real file at `path` and waits for its lock. Returns
// no descriptor, having locked nothing, when the path cannot be resolved or the directory
// may not be opened: the file's own lock then keeps the sequences apart.
file_handle lock_directory_of(store_files& files, const std::string& path) {
  std::string target;
  if (files.resolve(path, target) != 0) return {};
  file_handle directory;
  if (files.open(fs::path(target).parent_path().string(), O_RDONLY | O_DIRECTORY, directory) != 0) return {};
  if (const int error = files.lock(directory)) fail("lock", path, error);
  return directory;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool is_file(const std::string& path, store_files& files) {
  struct stat status {};
  return files.examine_path(path, status) == 0 && S_ISREG(status.st_mode);
}

locked_file::locked_file(const std::string& path, store_files& files)
    : files_(&files), path_(path), directory_(lock_directory_of(files, path)) {
  for (;;) {
    file_handle file;
    if (const int error = files.open(path, O_RDONLY | O_NONBLOCK, file)) fail("open", path, error);
    struct stat opened {};
    if (const int error = files.examine(file, opened)) fail("read", path, error);
    if (S_ISDIR(opened.st_mode)) fail("read", path, EISDIR);
    // The same refusal as std::filesystem::copy_file gives for a file that is not regular.
    if (!S_ISREG(opened.st_mode)) fail("read", path, ENOTSUP);
    if (const int error = files.lock(file)) fail("lock", path, error);
    // A sequence that held the lock may have renamed a new file over the one opened here,
    // or written this one in place: its size is the one it has now.
    struct stat named {};
    if (files.examine_path(path, named) == 0 && same_file(named, opened)) {
      if (const int error = files.examine(file, opened)) fail("read", path, error);
      size_ = static_cast<std::size_t>(opened.st_size);
      file_ = std::move(file);
      return;
    }
  }
}

std::string locked_file::read(std::size_t spare) const {
  std::string content;
  content.reserve(size_ + spare);
  content.resize(size_);
  std::size_t done = 0;
  while (done < size_) {
    std::size_t got = 0;
    if (const int error = files_->read_at(file_, content.data() + done, size_ - done, done, got)) {
      fail("read", path_, error);
    }
    if (got == 0) break;
    done += got;
  }
  content.resize(done);
  return content;
}

void remove_stale_temporaries(const std::string& path, store_files& files) {
  std::string real;
  if (files.resolve(path, real) != 0) return;
  const fs::path target = real;
  const std::string prefix = temporary_prefix(target);
  std::vector<std::string> names;
  if (files.list(target.parent_path().string(), names) != 0) return;
  for (const std::string& name : names) {
    if (name.size() == prefix.size() + temporary_suffix_length && name.starts_with(prefix)) {
      files.remove((target.parent_path() / name).string());
    }
  }
}

void replace_file(const std::string& path, std::string_view content, store_files& files) {
  // The rename must land on the file itself, not on a link to it, or the link would be
  // replaced by a plain file.
  std::string real;
  check_write(files.resolve(path, real), path);
  const fs::path target = real;
  {
    // A store that may not be written stays refused, although the rename would only need
    // the directory's rights.
    file_handle probe;
    check_write(files.open(real, O_WRONLY, probe), path);
  }
  struct stat status {};
  check_write(files.examine_path(real, status), path);
  if (write_and_rename(files, target, status, content, path))
    sync_directory(files, target.parent_path());
  else
    write_in_place(files, target, content, path);
}

}  // namespace ruelle::store
