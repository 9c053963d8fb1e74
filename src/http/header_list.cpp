/*
 * Finds and erases header entries by a linear scan.
 */
#include "src/http/header_list.h"

#include <algorithm>

namespace ruelle::http {

const std::string* find_header(const header_list& headers, std::string_view name) noexcept {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

void erase_header(header_list& headers, std::string_view name) {
  // The remaining entries keep their order, but pointers from find_header may dangle.
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
}

}  // namespace ruelle::http
