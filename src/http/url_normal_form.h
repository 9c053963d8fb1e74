// URL normalisation, as RFC 3986 section 6.2.2 gives it, for the requested URL: which
// bytes a request target may hold as they are, the percent-encoding of the others, and
// the normal forms of escapes and of dot segments. Pure functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "src/parse/ascii.h"

namespace ruelle::http {

// True for a byte a request target may hold as it is: unreserved, sub-delims, ":", "@",
// "/" and "?" (RFC 3986 section 3.3 and 3.4). "%", "#", "[" and "]" are encode_target's
// to decide. Inline: every byte of a usual target is asked.
inline constexpr std::array<bool, 256> target_chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = parse::ascii::is_alnum(static_cast<char>(c));
  for (const char c : std::string_view("-._~:/?@!$&'()*+,;=")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
inline bool is_target_char(unsigned char c) noexcept { return target_chars[c]; }

// True for a URI scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )   (RFC 3986 §3.1)
bool is_scheme(std::string_view s) noexcept;

// Percent-encodes (upper-case hex) every byte of a request target that the URI grammar
// does not allow, so that lenient HTTP parsing never leads to a refused URL: a "%" not
// followed by two hexadecimal digits, a second "#", brackets outside an absolute-form
// target, and every byte is_target_char refuses.
std::string encode_target(std::string_view target);

// Percent-encoding normalisation (RFC 3986 section 6.2.2.2): escapes of unreserved
// characters are decoded, the others get upper-case hexadecimal digits.
// REQUIRES: every "%" starts a valid escape.
std::string normalize_escapes(std::string_view s);

// Removes "." and ".." segments (RFC 3986 section 5.2.4): "/a/./b/../c" is "/a/c".
std::string remove_dot_segments(std::string_view in);

}  // namespace ruelle::http
