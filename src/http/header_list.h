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

// Every value of `name` joined with "," (no space), or nullopt when there is none.
std::optional<std::string> joined_values(const header_list& headers, std::string_view name);

// The same text as a view: of the one entry's value when `name` occurs once (valid until
// the list changes), else of `joined`, where the values are joined.
std::optional<std::string_view> joined_view(const header_list& headers, std::string_view name, std::string& joined);

// Removes every entry of `name`.
void erase_header(header_list& headers, std::string_view name);

}  // namespace ruelle::http
