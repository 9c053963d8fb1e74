// Case-insensitive helpers for header names and values (ASCII letters only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruelle::http {

inline char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The values of every (name, value) pair whose name equals `name`, joined with ","
// (no space); nullopt when there is none. Names are compared exactly (lower case).
template <class Pairs>
std::optional<std::string> joined_values(const Pairs& pairs, std::string_view name) {
  std::optional<std::string> joined;
  for (const auto& [n, v] : pairs) {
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

}  // namespace ruelle::http
