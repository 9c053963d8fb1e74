// The store's seam to the file system: every call that a store sequence makes on a file or
// a directory goes through one store_files, so that tests can put a fake in its place and
// fail any one call (tests/store/faulty_files.h). The sequence itself (which call comes
// when, what a failure leaves behind, every failure text) lives above the seam, in
// store_file.cpp; below it, each call is one system call, without a decision of its own.
//
// Each call returns 0 on success or the errno value of its failure, for the caller to
// name in its text. Paths are used as given, relative ones against the working directory.
// Calls on a file take a handle that an earlier call opened; the handle closes the
// descriptor when it goes, but for close(), which reports what close(2) reports.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/http/file_handle.h"

namespace ruelle::store {

using http::file_handle;

// The calls of store_files, to name one (a fake fails on it, or counts it).
enum class store_call {
  resolve,
  examine_path,
  open,
  examine,
  lock,
  read_at,
  create_temporary,
  copy_mode,
  write,
  reserve,
  truncate,
  sync,
  close,
  rename,
  remove,
  list
};

class store_files {
 public:
  virtual ~store_files() = default;

  // The absolute path of `path` with every link followed (std::filesystem::canonical).
  virtual int resolve(const std::string& path, std::string& real) = 0;
  // stat(2) of `path`, links followed.
  virtual int examine_path(const std::string& path, struct stat& status) = 0;
  // open(2) of `path` with `flags` and O_CLOEXEC.
  virtual int open(const std::string& path, int flags, file_handle& file) = 0;
  // fstat(2).
  virtual int examine(const file_handle& file, struct stat& status) = 0;
  // flock(2) LOCK_EX: waits until the lock is free.
  virtual int lock(const file_handle& file) = 0;
  // pread(2) of at most `size` bytes at `offset` into `into`; `got` is 0 at the end.
  virtual int read_at(const file_handle& file, char* into, std::size_t size, std::uint64_t offset,
                      std::size_t& got) = 0;
  // mkostemp(3) with O_CLOEXEC: `name` ends in "XXXXXX", which become the new file's
  // characters.
  virtual int create_temporary(std::string& name, file_handle& file) = 0;
  // Gives `file` the permission bits of `like` (fchmod(2)), then its owner and group where
  // they are not ours. Keeping the owner needs privileges; without them the file stays
  // ours, as any rewritten file would, and that is no failure.
  virtual int copy_mode(const file_handle& file, const struct stat& like) = 0;
  // write(2) until all of `bytes` is written.
  virtual int write(const file_handle& file, std::string_view bytes) = 0;
  // fallocate(2) FALLOC_FL_KEEP_SIZE of `size` bytes from the start: room reserved
  // without changing the file's size.
  virtual int reserve(const file_handle& file, std::size_t size) = 0;
  // ftruncate(2).
  virtual int truncate(const file_handle& file, std::size_t size) = 0;
  // fsync(2), of a file or an opened directory.
  virtual int sync(const file_handle& file) = 0;
  // close(2), which may be the first to report a failed write; `file` then holds none.
  virtual int close(file_handle& file) = 0;
  // rename(2).
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // unlink(2).
  virtual int remove(const std::string& path) = 0;
  // The names in the directory `directory` (readdir(3)), "." and ".." among them.
  virtual int list(const std::string& directory, std::vector<std::string>& names) = 0;
};

// store_files over the system's calls. Interrupted calls (EINTR) are made again.
class system_store_files : public store_files {
 public:
  int resolve(const std::string& path, std::string& real) override;
  int examine_path(const std::string& path, struct stat& status) override;
  int open(const std::string& path, int flags, file_handle& file) override;
  int examine(const file_handle& file, struct stat& status) override;
  int lock(const file_handle& file) override;
  int read_at(const file_handle& file, char* into, std::size_t size, std::uint64_t offset,
              std::size_t& got) override;
  int create_temporary(std::string& name, file_handle& file) override;
  int copy_mode(const file_handle& file, const struct stat& like) override;
  int write(const file_handle& file, std::string_view bytes) override;
  int reserve(const file_handle& file, std::size_t size) override;
  int truncate(const file_handle& file, std::size_t size) override;
  int sync(const file_handle& file) override;
  int close(file_handle& file) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int list(const std::string& directory, std::vector<std::string>& names) override;
};

// The process's system_store_files, which the store sequences use unless given another.
// It holds no state, so any thread may use it.
store_files& system_files();

}  // namespace ruelle::store
