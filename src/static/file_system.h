// The static site's only contact with the file system: kind, existence, real path, status.
// Every function follows symbolic links. A path holding a NUL character names no file here:
// it is never handed to the operating system, which would read it cut short at the NUL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/http/response.h"

namespace ruelle::static_site {

enum class path_kind {
  regular_file,
  directory,
  other,  // missing, a broken link, a pipe, socket or device, not examinable, or holds NUL
};

path_kind kind_of(const std::string& path) noexcept;

// True when something that is not a directory exists at `path`.
bool exists_not_directory(const std::string& path) noexcept;

// The absolute path with every symbolic link, "." and ".." resolved.
// Throws std::filesystem::filesystem_error with the operating system's reason.
std::string real_path(const std::string& path);

struct file_facts {
  std::int64_t size = 0;
  std::chrono::sys_time<std::chrono::milliseconds> modified;  // cut down to milliseconds
};

// One status query. Throws std::filesystem::filesystem_error with the operating system's reason.
file_facts stat_file(const std::string& path);

// A file opened for reading, its facts and its real path, all taken from the one open
// descriptor, so that the file sent is the file whose facts decided the response.
struct open_file {
  http::file_handle handle;
  path_kind kind;
  file_facts facts;
  // The real path; empty when it is the `normal` form given to open_for_reading (no link
  // on the way), which the caller already holds: most answers then need no copy of it.
  std::string real;
};

// Opens `path` to read its bytes, following links. Throws std::system_error
// "Cannot open the file PATH" with the operating system's reason (no right to read,
// no descriptor left, removed in between).
http::file_handle open_file_bytes(const std::string& path);

// What open_for_reading found: the open file, or why there is none.
struct open_result {
  std::optional<open_file> file;
  // Without a file: true when nothing is there (no such file, or a directory on the way
  // missing: the open failed with ENOENT or ENOTDIR), so that the path's kind is known
  // to be `other` without another query; false when it could not be opened or queried
  // for another reason (no right to read, no descriptor left, no /proc, a NUL in the
  // path): the caller then works from the path alone.
  bool missing = false;
};

// Opens `path` for reading without ever waiting (a pipe does not block the open), then
// queries the descriptor's status and real path; this is also the kind query of what
// it names. `normal` is the path's lexical normal form, which is its real path when no
// symbolic link is on the way.
open_result open_for_reading(const std::string& path, std::string_view normal);

}  // namespace ruelle::static_site
