#include "src/parse/text_codec.h"

#include <cstdint>
#include <cstring>

namespace ruelle::parse {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The UTF-8 sequence at the start of `s` (Unicode Table 3-7): how many of its bytes are a
// well-formed prefix of a sequence (at least 1: a byte that cannot begin a sequence is a
// prefix of its own), and whether that prefix is a whole sequence. The second byte's range
// depends on the lead byte: that is where overlong forms, surrogates and code points above
// U+10FFFF are shut out.
struct sequence {
  std::size_t length;
  bool whole;
};

sequence read_sequence(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {1, true};
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800-U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};  // a stray continuation byte, C0/C1 (overlong ASCII) or F5-FF
  }
  std::size_t i = 1;
  if (i < s.size() && at(i) >= low && at(i) <= high) {
    ++i;
    while (i < length && i < s.size() && is_continuation(at(i))) ++i;
  }
  return {i, i == length};
}

std::string hex_byte(unsigned char b) {
  constexpr char digits[] = "0123456789ABCDEF";
  return {'0', 'x', digits[b >> 4], digits[b & 0xF]};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const sequence seq = read_sequence(s);
  return seq.whole ? seq.length : 0;
}

std::size_t find_invalid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Plain ASCII is most of what arrives: skip it eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    const std::size_t n = utf8_sequence_length(bytes.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return npos;
}

std::string decode_utf8(std::string_view bytes, std::string_view source) {
  const std::size_t bad = find_invalid_utf8(bytes);
  if (bad == npos) return std::string(bytes);
  std::string message;
  if (!source.empty()) {
    message += source;
    message += ": ";
  }
  message += "Invalid UTF-8 byte sequence at offset ";
  message += std::to_string(bad);
  throw decode_error(message);
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t bad; (bad = find_invalid_utf8(bytes)) != npos;) {
    out.append(bytes.substr(0, bad));
    out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(bad + read_sequence(bytes.substr(bad)).length);
  }
  out.append(bytes);
  return out;
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string decode_ascii(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b > 0x7F) {
      throw decode_error("Invalid US-ASCII byte " + hex_byte(b) + " at offset " + std::to_string(i));
    }
  }
  return std::string(bytes);
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_chars(std::string_view text) {
  std::u32string chars;
  chars.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_sequence_length(text.substr(i));
    if (n == 0) {
      // Outside the precondition: one U+FFFD per malformed byte keeps this total.
      chars += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c;
    if (n == 1) {
      c = lead;
    } else {
      c = lead & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    chars += c;
    i += n;
  }
  return chars;
}

}  // namespace ruelle::parse
