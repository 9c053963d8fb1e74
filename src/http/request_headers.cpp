#include "src/http/request_headers.h"

#include <algorithm>
#include <cstring>

#include "src/parse/ascii.h"

namespace ruelle::http {

request_headers::request_headers(std::initializer_list<field> fields) {
  for (const auto& [name, value] : fields) add(name, value);
}

void request_headers::add(std::string_view name, std::string_view value) {
  const std::size_t at = text_.size();
  text_.resize(at + name.size() + value.size());
  put(at, name, value);
}

void request_headers::put(std::size_t at, std::string_view name, std::string_view value) {
  char* out = text_.data() + at;
  std::memcpy(out, name.data(), name.size());
  ascii::lower_in_place(out, name.size());
  std::memcpy(out + name.size(), value.data(), value.size());
  places_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(name.size()),
                     static_cast<std::uint32_t>(at + name.size()), static_cast<std::uint32_t>(value.size())});
}

std::optional<std::string_view> request_headers::find(std::string_view name) const noexcept {
  for (const field f : *this)
    if (f.first == name) return f.second;
  return std::nullopt;
}

bool request_headers::operator==(const request_headers& other) const noexcept {
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace ruelle::http
