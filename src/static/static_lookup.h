// Pure rules of the static file lookup: the candidate path, containment, the redirect target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/http/request.h"

namespace ruelle::static_site {

// The file system path for decoded path segments under `root`. Empty segments are skipped;
// a segment that begins with "/" (the request wrote the slash as %2F) replaces everything
// built so far; any other segment is appended after a "/" unless the text already ends with
// one. Segments are not inspected: "..", "." or "/" inside them are left to the file system,
// and containment is checked on the resolved file afterwards.
//   build_candidate_path("/srv/www", {"a b", "", "c.html"}) == "/srv/www/a b/c.html"
//   build_candidate_path("/srv/www", {"x", "/etc/passwd"})   == "/etc/passwd"
std::string build_candidate_path(std::string_view root, const std::vector<std::string>& segments);

// `directory` joined with `name`, with a "/" between them unless `directory` ends with one.
std::string join_path(std::string_view directory, std::string_view name);

// True when `root` is a proper ancestor of `real`, compared component by component:
// "/srv/www/..x" is inside "/srv/www", "/srv/www2/a" and "/srv/www" itself are not.
// REQUIRES: both are absolute real paths (no ".", "..", repeated or trailing "/"), root may be "/".
bool is_inside(std::string_view root, std::string_view real) noexcept;

// The `location` of the trailing-slash redirect:
//   scheme "://" [userinfo "@"] host [":" port] path "/" ["?" query]
// The port is left out when absent, when 80 with "http" and when 443 with "https"; "?" and the
// query only when the query is not empty. The path stays percent-encoded as in the request.
std::string redirect_location(const http::request_url& url);

}  // namespace ruelle::static_site
