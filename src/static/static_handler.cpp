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
    throw std::runtime_error("A directory corresponding to fileSystemPath \"" + path + "\" could not be found");
  }
  return static_handler(real_path(path), std::move(default_document));
}

http::response static_handler::operator()(const http::request& request) const {
  // The file is opened once, contained in the root (open_site_file): the kind of what the path
  // names, its real path, its facts and the bytes sent all come from that descriptor, so
  // nothing swapped on the way while the request runs can lead it outside the root.
  // The candidate is only read during the lookup: it is built in the request's scratch room.
  std::string& candidate = request.scratch;
  candidate = build_candidate_path(root_, request.segments, std::move(candidate));
  std::string storage;
  std::optional<std::string_view> normal = lexically_within(root_, candidate, storage);
  if (!normal) return not_found();
  site_file file = open_site_file(root_, candidate, *normal);
  if (!file.found || file.kind == path_kind::other) return not_found();
  std::string index;  // the default document's path, when the candidate is a directory
  const std::string* found = &candidate;
  if (file.kind == path_kind::directory) {
    index = join_path(candidate, default_document_);
    found = &index;
    normal = lexically_normal_view(index, storage);
    file = open_site_file(root_, index, *normal);
    // Anything but a directory counts as the default document.
    if (!file.found || file.kind == path_kind::directory) return not_found();
    if (!request.url.path.ends_with('/'))
      return http::response(301, {{"location", redirect_location(request.url)}});
  }
  // The real path: the found path's normal form unless the lookup named another (a link
  // on the way). The media type comes from the name as found.
  const std::string_view real = file.real.empty() ? *normal : file.real;
  return serve_file(request, *found, real, std::move(file));
}

}  // namespace ruelle::static_site
