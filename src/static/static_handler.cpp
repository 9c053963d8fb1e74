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
  // The file is opened once: the kind of what the path names, its real path, its facts
  // and the bytes sent all come from that descriptor, so a link swapped after the
  // containment check cannot lead the transfer outside the root. Where it cannot be
  // opened, the path itself is queried, and a file that cannot be read fails while its
  // body is sent.
  std::string candidate = build_candidate_path(root_, request.segments);
  std::string storage;
  const std::optional<std::string_view> normal = lexically_within(root_, candidate, storage);
  if (!normal) return not_found();
  std::optional<open_file> opened = open_for_reading(candidate, *normal);
  std::string found;
  bool directory = false;
  switch (opened ? opened->kind : kind_of(candidate)) {  // a candidate holding NUL is `other`
    case path_kind::regular_file:
      found = std::move(candidate);
      break;
    case path_kind::directory:
      directory = true;
      found = join_path(candidate, default_document_);
      opened = open_for_reading(found, lexically_normal_view(found, storage));
      if (opened ? opened->kind == path_kind::directory : !exists_not_directory(found)) return not_found();
      break;
    case path_kind::other:
      return not_found();
  }

  std::string real = opened ? std::move(opened->real) : real_path(found);
  if (!is_inside(root_, real)) return not_found();
  if (directory && !request.url.path.ends_with('/')) {
    return http::response(301, {{"location", redirect_location(request.url)}});
  }
  // The media type comes from the name as found.
  return serve_file(request, found, std::move(real), std::move(opened));
}

}  // namespace ruelle::static_site
