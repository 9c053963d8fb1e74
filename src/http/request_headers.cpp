/*
 * Appends each field's bytes at used_ and records their offsets, through which find and the
 * comparison read them back. Growth is separate from writing: put checks no bounds, so add calls
 * make_room first.
 */
#include "src/http/request_headers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "src/parse/ascii.h"

namespace ruelle::http {

request_headers::request_headers(std::initializer_list<field> fields) {
  for (const auto& [name, value] : fields) add(name, value);
}

// Takes only the used bytes, so leftovers stay behind; offsets count from the start and still fit.
request_headers::request_headers(const request_headers& other)
    : text_(other.text_, 0, other.used_), used_(other.used_), places_(other.places_) {}

// Zeroing the source's used_ matches its emptied places_, so it can be filled again.
request_headers::request_headers(request_headers&& other) noexcept
    : text_(std::move(other.text_)), used_(std::exchange(other.used_, 0)), places_(std::move(other.places_)) {}

request_headers& request_headers::operator=(const request_headers& other) {
  if (this == &other) return *this;
  text_.assign(other.text_, 0, other.used_);
  used_ = other.used_;
  places_ = other.places_;
  return *this;
}

request_headers& request_headers::operator=(request_headers&& other) noexcept {
  text_ = std::move(other.text_);
  used_ = std::exchange(other.used_, 0);
  places_ = std::move(other.places_);
  return *this;
}

void request_headers::add(std::string_view name, std::string_view value) {
  make_room(used_ + name.size() + value.size());
  put(name, value);
}

void request_headers::put(std::string_view name, std::string_view value) {
  // With used_ at 0, "Host" and "a.b" become "hosta.b", recorded as {0, 4, 4, 3}, and used_
  // becomes 7.
  char* out = text_.data() + used_;
  std::memcpy(out, name.data(), name.size());
  parse::ascii::lower_in_place(out, name.size());
  std::memcpy(out + name.size(), value.data(), value.size());
  places_.push_back({static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(name.size()),
                     static_cast<std::uint32_t>(used_ + name.size()), static_cast<std::uint32_t>(value.size())});
  used_ += name.size() + value.size();
}

std::optional<std::string_view> request_headers::find(std::string_view name) const noexcept {
  for (const field f : *this)
    if (f.first == name) return f.second;
  return std::nullopt;
}

bool request_headers::operator==(const request_headers& other) const noexcept {
  // Compares names and values, not storage, so leftover bytes don't matter; differing field counts
  // compare unequal.
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace ruelle::http
