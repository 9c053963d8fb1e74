/*
 * Checks the parts of a JSON text that next() does not handle inline: escapes, non-ASCII
 * characters, numbers and literals. Each of these readers starts with at_ on the first character
 * and leaves it just past what it accepted, or throws through fail(), which works out line and
 * column only then. Tokens stay views of the input; decode_json_string turns one into its real
 * text later and relies on the escapes having been checked here.
 */
#include "src/store/json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/parse/text_codec.h"

namespace ruelle::store {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hexadecimal digits at `p`, or -1.
int code_unit_at(const char* p) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    // Each digit moves the earlier ones up by four bits: 00e9 ends as 14 * 16 + 9 = 233. The
    // caller must have made sure that four bytes can be read.
    unit = unit * 16 + digit;
  }
  return unit;
}

// How a character of the input is shown in a message: 'x' for a visible ASCII character or
// any other well-formed character, U+00XX for a control character, and U+FFFD for a byte
// that does not start a well-formed character.
std::string describe(std::string_view rest) {
  const auto c = static_cast<unsigned char>(rest[0]);
  if (c < 0x20 || c == 0x7F) {
    constexpr char hex[] = "0123456789ABCDEF";
    return std::string("U+00") + hex[c >> 4] + hex[c & 0xF];
  }
  const std::size_t length = parse::utf8_sequence_length(rest.substr(0, 4));
  return "'" + (length == 0 ? std::string("\xEF\xBF\xBD") : std::string(rest.substr(0, length))) + "'";
}

}  // namespace

json_reader::json_reader(std::string_view text) : text_(text), at_(text.data()), end_(text.data() + text.size()) {
  if (text.starts_with("\xEF\xBB\xBF")) at_ += 3;
}

void json_reader::fail(const char* at, std::string_view reason) const {
  const std::string_view before = text_.substr(0, static_cast<std::size_t>(at - text_.data()));
  const std::size_t line_start = before.rfind('\n') + 1;  // npos + 1 is 0
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  // A column counts characters: every byte but the continuation bytes of UTF-8.
  const auto column = 1 + std::count_if(before.begin() + static_cast<std::ptrdiff_t>(line_start), before.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  throw json_error("Invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                   std::string(reason));
}

void json_reader::fail_unexpected(const char* at, std::string_view expected) const {
  // The end is tested first, because describe() reads the byte at its start and there is none at
  // end_.
  const std::string found = at == end_ ? "end of input" : describe({at, static_cast<std::size_t>(end_ - at)});
  fail(at, "unexpected " + found + "; expected " + std::string(expected));
}

void json_reader::read_special(unsigned char c) {
  if (c == '\\') {
    read_escape();
  } else if (c < 0x20) {
    fail(at_, "control character " + describe({at_, 1}) + " in a string; it must be written as an escape");
  } else {
    const std::size_t length =
        parse::utf8_sequence_length({at_, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end_ - at_, 4))});
    if (length == 0) fail(at_, "invalid UTF-8 in a string");
    at_ += length;
  }
}

void json_reader::read_escape() {
  const char* const backslash = at_;
  if (end_ - at_ < 2) fail_unexpected(end_, "an escape");
  const char kind = at_[1];
  // strchr also finds the string's closing NUL, so without the second test a backslash before a
  // NUL byte would pass as an escape.
  if (std::strchr("\"\\/bfnrt", kind) != nullptr && kind != '\0') {
    at_ += 2;
    return;
  }
  if (kind != 'u') fail(backslash, "invalid escape in a string");
  const int unit = end_ - at_ >= 6 ? code_unit_at(at_ + 2) : -1;
  if (unit < 0) fail(backslash, "invalid escape in a string; \\u takes four hexadecimal digits");
  at_ += 6;
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (!high && !low) return;
  if (high && end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u') {
    const int next = code_unit_at(at_ + 2);
    if (next >= 0xDC00 && next <= 0xDFFF) {
      at_ += 6;
      return;
    }
  }
  fail(backslash, "lone surrogate " + std::string(backslash, 6) + " in a string");
}

json_token json_reader::read_number() {
  const char* const start = at_;
  if (*at_ == '-') ++at_;
  const auto digits = [&] {
    if (at_ == end_ || !is_digit(*at_)) fail_unexpected(at_, "a digit");
    while (at_ != end_ && is_digit(*at_)) ++at_;
  };
  // A leading 0 ends the integer part, so 01 reads as 0 and the 1 left over makes the following
  // next() fail.
  if (at_ != end_ && *at_ == '0') {
    ++at_;
  } else {
    digits();
  }
  bool integer = true;
  if (at_ != end_ && *at_ == '.') {
    ++at_;
    integer = false;
    digits();
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    integer = false;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    digits();
  }
  const std::string_view text(start, static_cast<std::size_t>(at_ - start));
  // An integer of at most 308 characters stays below 10^308 in size, which a double can hold, so
  // it needs no conversion.
  if (!integer || text.size() > 308) refuse_out_of_range(start, text);
  return {json_token_kind::number, text == "-0" ? text.substr(1) : text};
}

void json_reader::refuse_out_of_range(const char* start, std::string_view text) {
  const std::string copy(text);
  // strtod needs a terminated copy and gives infinity on overflow. A value too small for a double,
  // such as 1e-400, is not infinite and is accepted.
  if (std::isinf(std::strtod(copy.c_str(), nullptr))) {
    constexpr std::size_t shown = 40;
    fail(start, "number out of range: " + (copy.size() > shown ? copy.substr(0, shown) + "..." : copy));
  }
}

json_token json_reader::read_literal() {
  const std::string_view word = *at_ == 't' ? "true" : *at_ == 'f' ? "false" : "null";
  // Only the prefix is compared: nullx gives the token null here, and the x fails in the following
  // next().
  if (!std::string_view(at_, static_cast<std::size_t>(end_ - at_)).starts_with(word)) {
    fail(at_, "invalid literal; expected " + std::string(word));
  }
  at_ += word.size();
  return {json_token_kind::literal, {at_ - word.size(), word.size()}};
}

std::string decode_json_string(std::string_view text, bool escaped) {
  if (!escaped) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t backslash = text.find('\\', i);
    // With no backslash left, the count is larger than the rest of the text and append stops at
    // its end.
    out.append(text, i, backslash - i);
    if (backslash == std::string_view::npos) break;
    const char kind = text[backslash + 1];
    i = backslash + 2;
    switch (kind) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code_point = static_cast<std::uint32_t>(code_unit_at(text.data() + i));
        i += 4;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(code_unit_at(text.data() + i + 2));
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        parse::append_utf8(out, static_cast<char32_t>(code_point));
        break;
      }
      default:
        out += kind;  // '"', '\' and '/' stand for themselves
    }
  }
  return out;
}

}  // namespace ruelle::store
