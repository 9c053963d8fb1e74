#include "src/static/static_handler.h"

#include <stdexcept>

#include "src/static/file_response.h"
#include "src/static/file_system.h"
#include "src/static/static_lookup.h"

namespace ruelle::static_site {
namespace {

http::response not_found() { return http::response(404, {}, http::text_body{"Not Found"}); }

}  // namespace

static_handler static_handler::create(const std::string& path, std::string default_document) {
  if (kind_of(path) != path_kind::directory) {
    throw std::runtime_error("A directory corresponding to fileSystemPath \"" + path +
                             "\" could not be found");
  }
  return static_handler(real_path(path), std::move(default_document));
}

http::response static_handler::operator()(const http::request& request) const {
  std::string candidate = build_candidate_path(root_, request.segments);
  std::string found;
  bool directory = false;
  switch (kind_of(candidate)) {  // a candidate holding NUL is `other`
    case path_kind::regular_file:
      found = std::move(candidate);
      break;
    case path_kind::directory:
      directory = true;
      found = join_path(candidate, default_document_);
      if (!exists_not_directory(found)) return not_found();
      break;
    case path_kind::other:
      return not_found();
  }

  std::string real = real_path(found);
  if (!is_inside(root_, real)) return not_found();
  if (directory && !request.url.path.ends_with('/')) {
    return http::response(301, {{"location", redirect_location(request.url)}});
  }
  // The body is read from the real path that passed the containment check, so a link
  // swapped after the check cannot lead the transfer outside the root; the media type
  // comes from the name as found.
  return serve_file(request, found, real);
}

}  // namespace ruelle::static_site
