// Strict text decoders: UTF-8, ISO-8859-1 and US-ASCII, all producing UTF-8 text; and the
// lenient UTF-8 reading that makes any bytes into valid UTF-8 text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ruelle::parse {

// Thrown by the strict decoders; what() is the decoder's failure text.
class decode_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The length of the well-formed UTF-8 sequence at the start of `s` (Unicode Table 3-7), or
// 0 when it is malformed, cut short or `s` is empty.
std::size_t utf8_sequence_length(std::string_view s) noexcept;

// The byte offset of the first malformed UTF-8 sequence (overlong forms, surrogates and
// code points above U+10FFFF are malformed), or npos when all of `bytes` is valid.
std::size_t find_invalid_utf8(std::string_view bytes) noexcept;

// Returns the bytes unchanged when they are valid UTF-8; otherwise throws decode_error
// "Invalid UTF-8 byte sequence at offset N" (prefixed with "<source>: " when given), N
// being the byte offset of the first malformed sequence, in decimal.
std::string decode_utf8(std::string_view bytes, std::string_view source = {});
// The bytes with every malformed UTF-8 sequence replaced by U+FFFD, one for each maximal
// subpart (the Unicode Standard, section 3.9: the longest start of a well-formed sequence that is
// there, or else a single byte); valid sequences are kept as they are. Cannot fail.
std::string replace_invalid_utf8(std::string_view bytes);
// Every byte is one character: cannot fail.
std::string decode_latin1(std::string_view bytes);
// Throws decode_error "Invalid US-ASCII byte 0xHH at offset N" for the first byte above
// 0x7F (HH upper-case hexadecimal, N decimal).
std::string decode_ascii(std::string_view bytes);

// Appends the code point `c` as UTF-8. Code points that UTF-8 cannot carry (surrogates,
// beyond U+10FFFF) are written as U+FFFD, so the text stays valid whatever `c` is.
void append_utf8(std::string& out, char32_t c);

// UTF-8 text to code points. Meant for valid UTF-8; each byte of a malformed sequence
// becomes U+FFFD rather than undefined behaviour.
std::u32string utf8_chars(std::string_view text);

}  // namespace ruelle::parse
