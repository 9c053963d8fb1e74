// The user store's file access: the steps of a store sequence that touch the file system,
// each made of the calls of a store_files (by default system_files(), the system's own; a
// test passes a fake to fail one call). No other code of the store touches a file.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/store/store_files.h"

namespace ruelle::store {

// Thrown for a file-system failure; what() names the path as given and the system's text,
// e.g. "Cannot open file data/users.json: No such file or directory".
class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `path` names a file (following symbolic links); false for a directory, a
// dangling link, nothing at all or a path that cannot be examined.
bool is_file(const std::string& path, store_files& files = system_files());

// Replaces the content of the existing file at `path` with `content`, so that a reader sees
// either the old or the new content whole, even after a crash or power loss: the content
// goes to a temporary file in the same directory (".<file name>.tmp-" and six characters),
// which is synced, given the file's permission bits (and owner, where allowed), and renamed
// over the file; then the directory is synced. When `path` is a symbolic link, the file it
// leads to is replaced and the link stays. A file that cannot be opened for writing is
// refused, as an in-place write would be.
// A writable file in a directory where we may not create files is written in place
// instead, after reserving room for the new content without changing the file's size, so
// that a full disk, or a crash before the write begins, leaves the old content whole (a
// crash during the write itself does not).
// Throws file_error "Cannot write file <path>: <system text>"; the file then keeps its old
// content (but for an in-place write failing part-way) and no temporary file of this call
// is left behind. A crash can leave the one temporary file it was writing.
void replace_file(const std::string& path, std::string_view content, store_files& files = system_files());

// The store file opened for one store sequence and locked against the store sequences of
// other processes, from construction to destruction; read() gives its bytes.
//
// Construction opens the file without blocking (a FIFO with no writer cannot hold the
// sequence up) and refuses anything but a regular file, so a device or a pipe where the
// store should be is never read. It then takes an exclusive flock(2) on the directory that
// holds the real file (after following links), when that directory may be opened, so that
// scripts taking the same lock (flock data/ ...) run between sequences; and always one on
// the file itself, which needs no right but reading it. A file replaced by a rename while
// this waited is opened again, so the lock held is always the lock of the file the path
// names: every sequence, whatever rights it has on the directory, excludes every other.
// Waits until the locks are free. `files` outlives the locked_file.
// Throws file_error:
//   "Cannot open file <path>: <system text>"  the file cannot be opened (missing, rights);
//   "Cannot read file <path>: Is a directory" for a directory;
//   "Cannot read file <path>: Operation not supported" for any other file that is not a
//     regular file (a FIFO, a socket, a device);
//   "Cannot lock file <path>: <system text>" when a lock cannot be taken.
class locked_file {
 public:
  explicit locked_file(const std::string& path, store_files& files = system_files());
  ~locked_file() = default;
  locked_file(const locked_file&) = delete;
  locked_file& operator=(const locked_file&) = delete;

  // The file's bytes, at most as many as its size when it was opened, in a string with
  // capacity for `spare` more bytes. Throws file_error "Cannot read file <path>: <system
  // text>".
  std::string read(std::size_t spare = 0) const;

 private:
  store_files* files_;
  std::string path_;
  // Closing the last descriptor of an open file releases its lock: the file's first.
  file_handle directory_;
  file_handle file_;
  std::size_t size_ = 0;
};

// Removes the temporary files that replace_file calls for `path` left behind when their
// process was killed. Best effort: a store that cannot be resolved or a directory that
// cannot be read or changed is left as it is, silently.
// REQUIRES: no replace_file for the same file runs meanwhile, in this process or another.
void remove_stale_temporaries(const std::string& path, store_files& files = system_files());

}  // namespace ruelle::store
