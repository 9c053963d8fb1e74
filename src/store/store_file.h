// The user store's file access: the only code of the store that touches the file system.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ruelle::store {

// Thrown for a file-system failure; what() names the path as given and the system's text,
// e.g. "Cannot open file data/users.json: No such file or directory".
class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `path` names a file (following symbolic links); false for a directory, a
// dangling link, nothing at all or a path that cannot be examined.
bool is_file(const std::string& path);

// All bytes of the file at `path`, in a string with capacity for `spare` more bytes.
// Throws file_error "Cannot open file <path>: <system text>" or
// "Cannot read file <path>: <system text>" (a directory: "Is a directory").
std::string read_whole_file(const std::string& path, std::size_t spare = 0);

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
void replace_file(const std::string& path, std::string_view content);

// An exclusive lock (flock(2)) on the directory that holds the file at `path` (after
// following links), held from construction to destruction, so that store sequences of
// several processes, and scripts that take the same lock (flock data/ ...), run one at a
// time. The directory, unlike the file, is never replaced, so its lock stays the same
// lock. Construction waits until the lock is free. A file that does not exist, or a
// directory we may not open, is not locked (a store sequence then fails or runs as it
// would alone). Throws file_error "Cannot lock the directory of <path>: <system text>".
class directory_lock {
 public:
  explicit directory_lock(const std::string& path);
  ~directory_lock();
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;

 private:
  int fd_ = -1;
};

// Removes the temporary files that replace_file calls for `path` left behind when their
// process was killed. Best effort: a store that cannot be resolved or a directory that
// cannot be read or changed is left as it is, silently.
// REQUIRES: no replace_file for the same file runs meanwhile, in this process or another.
void remove_stale_temporaries(const std::string& path);

}  // namespace ruelle::store
