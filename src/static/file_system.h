// The static site's only contact with the file system: the one open of a site file,
// contained in the site root, and the path queries of start-up.
// A path holding a NUL character names no file here: it is never handed to the operating
// system, which would read it cut short at the NUL.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "src/http/response.h"

namespace ruelle::static_site {

enum class path_kind {
  regular_file,
  directory,
  other,  // missing, a broken link, a pipe, socket or device, not examinable, or holds NUL
};

// The kind of what `path` names, links followed.
path_kind kind_of(const std::string& path) noexcept;

// The absolute path with every symbolic link, "." and ".." resolved.
// Throws std::filesystem::filesystem_error "cannot resolve real path" with the operating
// system's reason.
std::string real_path(const std::string& path);

struct file_facts {
  std::int64_t size = 0;
  std::chrono::sys_time<std::chrono::milliseconds> modified;  // cut down to milliseconds
};

// One status query, links followed. Throws std::filesystem::filesystem_error "cannot query
// file status" with the operating system's reason.
file_facts stat_file(const std::string& path);

// What open_site_file found at a path.
struct site_file {
  // False when nothing is there, or it cannot be examined, or it is neither the root nor
  // below it; the other members are then left as they are. One exception: a directory
  // reached through a link that leads outside the root is found, of kind directory, with
  // nothing opened and no facts, so that its default document, which may lie below the
  // root again, can be looked up in turn.
  bool found = false;
  path_kind kind = path_kind::other;
  file_facts facts;
  // The real path; empty when it is the `normal` form given to open_site_file (no link on
  // the way), which the caller already holds.
  std::string real;
  // The file open for reading, or none when it could not be opened for that, `open_error`
  // then saying why (no right to read it, a socket, no descriptor left).
  http::file_handle handle;
  int open_error = 0;
};

// The one open of a site file, which is also the query of its kind, facts and real path:
// what the open descriptor names is what they describe, and what its bytes are read from.
// The open refuses every symbolic link, so it reaches the file at the path's normal form
// or nothing. A path with a link on the way is opened instead relative to the site root's
// directory (opened by the root's path for this lookup), and the kernel refuses to resolve
// it anywhere that is not the root or below it (RESOLVE_BENEATH): links are followed only
// where they stay below the root, and where an absolute link or a ".." above the root lies
// on the way, the path is resolved by name to learn where it leads, and that place, when it
// lies below the root, is opened beneath the root in the same way. So no change to the
// directories while a request runs can make the open name a file outside.
// A file that may not be read (or a socket) is examined, opened the same way, through a
// descriptor that cannot read its bytes; its facts come from there, its `handle` stays
// empty. Only when no descriptor is left at all do kind, real path and facts come from
// queries of the path, and nothing is opened. Without openat2 (an old kernel, valgrind),
// `path` is opened with links followed and refused unless the real path its descriptor
// names lies inside.
// Opens without waiting (a pipe does not block the open). Throws only when no descriptor
// is left and the path's real path or status cannot be queried (filesystem_error).
// REQUIRES: `root` is the site root's real path (absolute, no link, ".", "..", repeated or
// trailing "/"); `normal` is the lexical normal form of `path`, and is the root or below it.
site_file open_site_file(const std::string& root, const std::string& path, std::string_view normal);

// The failure of a file answer whose bytes are to be sent but whose file could not be
// opened: std::system_error "Cannot open the file PATH" with the reason `error`.
std::system_error open_failure(std::string_view path, int error);

}  // namespace ruelle::static_site
