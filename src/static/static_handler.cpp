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
  // The candidate is only read during the lookup: each thread builds it in the same
  // storage, request after request.
  thread_local std::string candidate;
  candidate = build_candidate_path(root_, request.segments, std::move(candidate));
  std::string storage;
  std::optional<std::string_view> normal = lexically_within(root_, candidate, storage);
  if (!normal) return not_found();
  open_result lookup = open_for_reading(candidate, *normal);
  std::optional<open_file> opened = std::move(lookup.file);
  std::string index;  // the default document's path, when the candidate is a directory
  const std::string* found = &candidate;
  // A candidate that is missing, or holds NUL, is `other`.
  switch (opened ? opened->kind : lookup.missing ? path_kind::other : kind_of(candidate)) {
    case path_kind::regular_file:
      break;
    case path_kind::directory:
      index = join_path(candidate, default_document_);
      found = &index;
      normal = lexically_normal_view(index, storage);
      lookup = open_for_reading(index, *normal);
      opened = std::move(lookup.file);
      if (opened ? opened->kind == path_kind::directory : lookup.missing || !exists_not_directory(index))
        return not_found();
      break;
    case path_kind::other:
      return not_found();
  }

  // The real path: the found path's normal form unless the lookup named another (a link
  // on the way).
  std::string resolved = !opened ? real_path(*found) : std::move(opened->real);
  const std::string_view real = resolved.empty() ? *normal : resolved;
  if (!is_inside(root_, real)) return not_found();
  if (found == &index && !request.url.path.ends_with('/')) {
    return http::response(301, {{"location", redirect_location(request.url)}});
  }
  // The media type comes from the name as found.
  return serve_file(request, *found, real, std::move(opened));
}

}  // namespace ruelle::static_site
