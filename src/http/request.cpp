/*
 * The request's read-only lookups: header values joined from its list, and the path and query put
 * back together as text.
 */
#include "src/http/request.h"

namespace ruelle::http {

std::optional<std::string> request::header(std::string_view name) const { return joined_values(headers, name); }

std::optional<std::string_view> request::header(std::string_view name, std::string& joined) const {
  return joined_view(headers, name, joined);
}

std::string request::path_and_query() const {
  std::string text = url.path;
  // With an empty query, "/a" gets no trailing "?".
  if (!url.query.empty()) {
    text.push_back('?');
    text.append(url.query);
  }
  return text;
}

}  // namespace ruelle::http
