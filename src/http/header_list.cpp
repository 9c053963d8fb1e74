#include "src/http/header_list.h"

#include <algorithm>

namespace ruelle::http {

const std::string* find_header(const header_list& headers, std::string_view name) noexcept {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

std::optional<std::string_view> joined_view(const header_list& headers, std::string_view name, std::string& joined) {
  const std::string* first = nullptr;
  for (const auto& [n, v] : headers) {
    if (n != name) continue;
    if (!first) {
      first = &v;
      continue;
    }
    if (first != &joined) {
      joined = *first;
      first = &joined;
    }
    joined.push_back(',');
    joined.append(v);
  }
  if (!first) return std::nullopt;
  return std::string_view(*first);
}

std::optional<std::string> joined_values(const header_list& headers, std::string_view name) {
  std::string joined;
  const auto view = joined_view(headers, name, joined);
  if (!view) return std::nullopt;
  if (view->data() == joined.data()) return joined;
  return std::string(*view);
}

void erase_header(header_list& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
}

}  // namespace ruelle::http
