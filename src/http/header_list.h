// Header lists of requests and responses: (name, value) pairs in arrival or insertion
// order, a repeated header staying as separate entries. Lookups compare names exactly,
// so callers keep names in lower case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruelle::http {

using header_list = std::vector<std::pair<std::string, std::string>>;

// The first value of `name`, or null. Valid until the list changes.
const std::string* find_header(const header_list& headers, std::string_view name) noexcept;

inline bool has_header(const header_list& headers, std::string_view name) noexcept {
  return find_header(headers, name) != nullptr;
}

// The text of `name`'s values joined with "," (no space) as a view: of the one entry's
// value when `name` occurs once (valid until the list changes), else of `joined`, where
// the values are joined; nullopt when there is none. `Fields` is any list of (name,
// value) pairs of texts: a header_list or a Request's header fields.
template <class Fields>
std::optional<std::string_view> joined_view(const Fields& fields, std::string_view name, std::string& joined) {
  std::optional<std::string_view> first;
  bool copied = false;
  for (const auto& [n, v] : fields) {
    if (n != name) continue;
    if (!first) {
      first = v;
      continue;
    }
    if (!copied) {
      joined.assign(*first);
      copied = true;
    }
    joined.push_back(',');
    joined.append(v);
  }
  if (copied) return std::string_view(joined);
  return first;
}

// The same text, copied, or nullopt when there is none.
template <class Fields>
std::optional<std::string> joined_values(const Fields& fields, std::string_view name) {
  std::string joined;
  const auto view = joined_view(fields, name, joined);
  if (!view) return std::nullopt;
  if (view->data() == joined.data()) return joined;
  return std::string(*view);
}

// Removes every entry of `name`.
void erase_header(header_list& headers, std::string_view name);

}  // namespace ruelle::http
