#include "src/http/request.h"

namespace ruelle::http {

std::optional<std::string> request::header(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [n, v] : headers) {
    if (n != name) continue;
    if (joined) {
      joined->push_back(',');
      joined->append(v);
    } else {
      joined = v;
    }
  }
  return joined;
}

std::string request::path_and_query() const {
  std::string text = url.path;
  if (!url.query.empty()) {
    text.push_back('?');
    text.append(url.query);
  }
  return text;
}

}  // namespace ruelle::http
