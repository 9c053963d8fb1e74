// Pure rules of the static file lookup: the candidate path, containment, the redirect target.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/http/request.h"

namespace ruelle::static_site {

// The file system path for decoded path segments under `root`. Empty segments are skipped;
// a segment that begins with "/" (the request wrote the slash as %2F) replaces everything
// built so far; any other segment is appended after a "/" unless the text already ends with
// one. Segments are not inspected here: "..", "." or "/" inside them are judged by
// lexically_within before the file system is asked, and containment is checked again on
// the resolved file afterwards. The path is written into `storage` (its text replaced),
// so that a caller handing back the previous path reuses its allocation.
//   build_candidate_path("/srv/www", {"a b", "", "c.html"}) == "/srv/www/a b/c.html"
//   build_candidate_path("/srv/www", {"x", "/etc/passwd"})   == "/etc/passwd"
std::string build_candidate_path(std::string_view root, const std::vector<std::string>& segments,
                                 std::string storage = {});

// `directory` joined with `name`, with a "/" between them unless `directory` ends with one.
std::string join_path(std::string_view directory, std::string_view name);

// `path` with "." and ".." steps resolved by name and repeated "/" folded, without asking
// the file system: lexically_normal("/a/./b//../c") == "/a/c"; ".." above "/" stays at "/".
// REQUIRES: `path` is absolute.
std::string lexically_normal(std::string_view path);

// True for a path that is its own normal form, as most are: no "." step, no doubled or
// trailing "/" (other than "/" itself).
bool is_lexically_normal(std::string_view path) noexcept;

// The normal form of `path` (lexically_normal): a view of `path` itself when it already
// is normal, as most paths are, else of `storage`, which then holds it.
std::string_view lexically_normal_view(std::string_view path, std::string& storage);

// When `path`, read by name alone, is `root` itself or lies below it: its normal form
// (lexically_normal), a view of `path` itself when it already is normal, else of `storage`,
// which then holds it. nullopt otherwise. The lookup refuses any other candidate with 404
// before it touches the file system, so a request never makes the server open, or even
// query, anything by a path that leaves the root ("/%2Fetc%2Fpasswd", "/..%2F..%2Fetc%2Fshadow").
// REQUIRES: `root` is an absolute real path, as for is_inside.
std::optional<std::string_view> lexically_within(std::string_view root, std::string_view path,
                                                 std::string& storage);

// True when `root` is a proper ancestor of `real`, compared component by component:
// "/srv/www/..x" is inside "/srv/www", "/srv/www2/a" and "/srv/www" itself are not.
// REQUIRES: both are absolute real paths (no ".", "..", repeated or trailing "/"), root may be "/".
bool is_inside(std::string_view root, std::string_view real) noexcept;

// The name of `path` relative to the directory `root`, for an open beneath it: "." for the
// root itself, else what follows the root and the "/" after it (repeated "/" skipped):
//   path_below_root("/srv/www", "/srv/www/a/../b") == "a/../b"
// nullopt when the text of `path` does not begin with the root's components, although it
// may lead there once resolved ("/srv/./www/a"). The view is the end of `path`, or a
// literal ".", so it ends where `path` does, with its terminating NUL.
// REQUIRES: `root` is an absolute real path, as for is_inside.
std::optional<std::string_view> path_below_root(std::string_view root, std::string_view path) noexcept;

// The `location` of the trailing-slash redirect:
//   scheme "://" [userinfo "@"] host [":" port] path "/" ["?" query]
// The port is left out when absent, when 80 with "http" and when 443 with "https"; "?" and the
// query only when the query is not empty. The path stays percent-encoded as in the request.
std::string redirect_location(const http::request_url& url);

}  // namespace ruelle::static_site
