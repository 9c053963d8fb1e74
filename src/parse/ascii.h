// ASCII character classes and case folding, for grammars that are defined over bytes
// (header names and values, URLs, media types, charset names). Only the 26 ASCII
// letters fold; every other byte, including those above 0x7F, is left as it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ruelle::parse::ascii {

constexpr bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_alpha(char c) noexcept { return is_upper(c) || (c >= 'a' && c <= 'z'); }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) noexcept { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex_digit(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// OWS = *( SP / HTAB )   (RFC 9110 §5.6.3)
constexpr bool is_ows(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr char lower(char c) noexcept { return is_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

// The value of a hexadecimal digit. REQUIRES: is_hex_digit(c).
constexpr int hex_value(char c) noexcept { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Lower-cases the ASCII letters of [data, data + size) in place, eight bytes at a time:
// header names are lowered on every request. In each byte, with its top bit cleared so
// that no sum carries into the next, adding 0x80 - 'A' sets the top bit from 'A' up and
// adding 0x80 - 'Z' - 1 sets it past 'Z'; a letter is a byte between the two whose own
// top bit is clear, and gets the bit 0x20. Lowering twice changes nothing, so a text of
// eight bytes or more ends with the word of its last eight, overlapping the one before.
inline void lower_in_place(char* data, std::size_t size) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
  const auto lower_word = [](char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t low = word & ~tops;
    const std::uint64_t letters = (low + (0x80 - 'A') * ones) & ~(low + (0x80 - 'Z' - 1) * ones) & ~word & tops;
    word |= letters >> 2;
    std::memcpy(at, &word, 8);
  };
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) data[i] = lower(data[i]);
    return;
  }
  for (std::size_t i = 0; i + 8 < size; i += 8) lower_word(data + i);
  lower_word(data + size - 8);
}

inline void lower_in_place(std::string& s) noexcept { lower_in_place(s.data(), s.size()); }

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  lower_in_place(out);
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// `s` without the spaces and tabs at either end.
constexpr std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace ruelle::parse::ascii
