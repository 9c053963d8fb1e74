#include "src/store/json_reader.h"

#include <algorithm>
#include <bit>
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
    unit = unit * 16 + digit;
  }
  return unit;
}

// Bytes in eight-byte words, to pass over the plain part of a string a word at a time.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// A word whose lowest set high bit marks its first byte that ends a plain run: '"', '\',
// a control character or the start of a non-ASCII character. (Bits above the first
// such byte may be set wrongly, by the borrows; the lowest one is exact.)
std::uint64_t string_stops(std::uint64_t word) {
  const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\')) |
         ((word - ones * 0x20) & ~word & highs) | (word & highs);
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
  const std::size_t length = utf8_sequence_length(rest.substr(0, 4));
  return "'" + (length == 0 ? std::string("\xEF\xBF\xBD") : std::string(rest.substr(0, length))) + "'";
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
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
  const std::string found =
      at == end_ ? "end of input" : describe({at, static_cast<std::size_t>(end_ - at)});
  fail(at, "unexpected " + found + "; expected " + std::string(expected));
}

void json_reader::skip_space() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

json_token json_reader::next() {
  for (;;) {
    skip_space();
    const bool in_object = !open_.empty() && open_.back();
    switch (state_) {
      case state::value:
        return read_value();
      case state::first_value:
        if (at_ != end_ && *at_ == ']') break;
        return read_value();
      case state::first_name:
        if (at_ != end_ && *at_ == '}') break;
        [[fallthrough]];
      case state::name:
        if (at_ == end_ || *at_ != '"') {
          fail_unexpected(at_, state_ == state::first_name ? "a member name or '}'" : "a member name");
        }
        ++at_;
        state_ = state::after_name;
        return read_string(json_token_kind::name);
      case state::after_name:
        if (at_ == end_ || *at_ != ':') fail_unexpected(at_, "':'");
        ++at_;
        state_ = state::value;
        continue;
      case state::after_value:
        if (at_ != end_ && *at_ == ',') {
          ++at_;
          state_ = in_object ? state::name : state::value;
          continue;
        }
        if (at_ == end_ || *at_ != (in_object ? '}' : ']')) {
          fail_unexpected(at_, in_object ? "',' or '}'" : "',' or ']'");
        }
        break;
      case state::done:
        if (at_ != end_) fail_unexpected(at_, "end of input");
        return {json_token_kind::end, {}};
    }
    // The innermost container ends here, at_ on its closing bracket.
    open_.pop_back();
    return after_value({in_object ? json_token_kind::end_object : json_token_kind::end_array, {at_++, 1}});
  }
}

json_token json_reader::after_value(json_token token) {
  state_ = open_.empty() ? state::done : state::after_value;
  return token;
}

json_token json_reader::read_value() {
  if (at_ == end_) fail_unexpected(at_, "a value");
  switch (*at_) {
    case '{':
      open_.push_back(true);
      state_ = state::first_name;
      return {json_token_kind::begin_object, {at_++, 1}};
    case '[':
      open_.push_back(false);
      state_ = state::first_value;
      return {json_token_kind::begin_array, {at_++, 1}};
    case '"':
      ++at_;
      return after_value(read_string(json_token_kind::string));
    case 't':
    case 'f':
    case 'n':
      return after_value(read_literal());
    default:
      if (*at_ == '-' || is_digit(*at_)) return after_value(read_number());
      fail_unexpected(at_, "a value");
  }
}

json_token json_reader::read_string(json_token_kind kind) {
  const char* const start = at_;
  bool escaped = false;
  for (;;) {
    while (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, 8);
      const std::uint64_t stops = string_stops(word);
      if (stops != 0) {
        at_ += std::countr_zero(stops) / 8;
        break;
      }
      at_ += 8;
    }
    if (at_ == end_) fail_unexpected(at_, "'\"'");
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      const std::string_view text(start, static_cast<std::size_t>(at_ - start));
      ++at_;
      return {kind, text, escaped};
    }
    if (c == '\\') {
      escaped = true;
      read_escape();
    } else if (c < 0x20) {
      fail(at_, "control character " + describe({at_, 1}) + " in a string; it must be written as an escape");
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length({at_, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end_ - at_, 4))});
      if (length == 0) fail(at_, "invalid UTF-8 in a string");
      at_ += length;
    } else {
      ++at_;
    }
  }
}

void json_reader::read_escape() {
  const char* const backslash = at_;
  if (end_ - at_ < 2) fail_unexpected(end_, "an escape");
  const char kind = at_[1];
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
  // A number beyond a double's range is refused; below 309 digits an integer cannot be.
  if (!integer || text.size() > 308) {
    const std::string copy(text);
    if (std::isinf(std::strtod(copy.c_str(), nullptr))) {
      constexpr std::size_t shown = 40;
      fail(start, "number out of range: " + (copy.size() > shown ? copy.substr(0, shown) + "..." : copy));
    }
  }
  return {json_token_kind::number, text == "-0" ? text.substr(1) : text};
}

json_token json_reader::read_literal() {
  const std::string_view word = *at_ == 't' ? "true" : *at_ == 'f' ? "false" : "null";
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
    out.append(text, i, backslash - i);
    if (backslash == std::string_view::npos) break;
    const char kind = text[backslash + 1];
    i = backslash + 2;
    switch (kind) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t code_point = static_cast<std::uint32_t>(code_unit_at(text.data() + i));
        i += 4;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(code_unit_at(text.data() + i + 2));
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, code_point);
        break;
      }
      default: out += kind;  // '"', '\' and '/' stand for themselves
    }
  }
  return out;
}

}  // namespace ruelle::store
