// A pull reader of one JSON text (RFC 8259): it checks the text as it goes and hands over
// its tokens one at a time, without building anything and without recursion.
//
//   JSON-text = ws value ws
//   value     = object / array / string / number / "true" / "false" / "null"
//   object    = "{" ws [ member *( ws "," ws member ) ] ws "}"
//   member    = string ws ":" ws value
//   array     = "[" ws [ value *( ws "," ws value ) ] ws "]"
//   ws        = *( %x20 / %x09 / %x0A / %x0D )
//
// Stricter than the grammar in three ways the store relies on: a string holds UTF-8 only
// (no malformed byte, and no \u escape of a lone surrogate); a number whose value is beyond
// a double's range (1e400) is refused; and a NUL byte is refused wherever it stands. A
// UTF-8 byte-order mark before the value is skipped.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ruelle::store {

// Thrown for text that is not one JSON value. what() is
// "Invalid JSON at line L, column C: <reason>", e.g. "Invalid JSON at line 1, column 8:
// unexpected '}'; expected a member name". Lines count from 1 at each LF; columns count
// characters from 1. The text is valid UTF-8 whatever the input: a byte of the input that
// is not UTF-8 is shown as U+FFFD.
class json_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class json_token_kind {
  begin_object,
  end_object,
  begin_array,
  end_array,
  name,
  string,
  number,
  literal,
  end
};

struct json_token {
  json_token_kind kind;
  // Where the token stands in the reader's input (a view of it): for a name or string, the
  // characters between the quotes as written (escapes undecoded; see decode_json_string);
  // for a number, its text as written, except that "-0" reads as its last character "0"
  // (the store has always kept an integer as its value, and -0 as an integer is 0); for a
  // literal, "true", "false" or "null"; for the others, the bracket. Empty for `end`.
  std::string_view text;
  // name, string: true when the text holds a backslash escape.
  bool escaped = false;
};

class json_reader {
 public:
  // `text` must outlive the reader and the tokens' views.
  explicit json_reader(std::string_view text);

  // The next token: a name is always followed by its value, an object or array by its
  // members or elements and then its end token; after the whole value comes `end` (once
  // nothing but white space is left). Throws json_error at the first fault; the reader is
  // of no further use then.
  json_token next();

 private:
  enum class state : unsigned char { value, first_value, first_name, name, after_name, after_value, done };

  [[noreturn]] void fail(const char* at, std::string_view reason) const;
  [[noreturn]] void fail_unexpected(const char* at, std::string_view expected) const;
  void skip_space();
  json_token read_value();
  json_token read_string(json_token_kind kind);
  // Reads past the string's character at at_ that is not plain ASCII: an escape, a
  // non-ASCII character, or a control character (which fails). `c` is its first byte.
  void read_special(unsigned char c);
  void read_escape();
  json_token read_number();
  // Refuses the number `text` (at `start`) when it lies beyond a double's range; only a
  // fraction, an exponent or an integer of more than 308 digits can.
  void refuse_out_of_range(const char* start, std::string_view text);
  json_token read_literal();
  json_token after_value(json_token token);

  std::string_view text_;
  const char* at_;
  const char* end_;
  state state_ = state::value;
  std::string open_;        // the open containers, innermost last: '{' or '['
  bool in_object_ = false;  // whether the innermost open container is an object
};

// The store's token loops call next() for every token, so its common path is inline.

namespace json_reader_detail {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// For eight bytes of a string as one word: the lowest set high bit marks the first byte
// that ends a plain run (a quote, a backslash, a control character or the start of a
// non-ASCII character). Borrows can set bits above the first such byte; the lowest is exact.
inline std::uint64_t string_stops(std::uint64_t word) {
  const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\')) |
         ((word - ones * 0x20) & ~word & highs) | (word & highs);
}

}  // namespace json_reader_detail

inline void json_reader::skip_space() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one short case per state of the reader
inline json_token json_reader::next() {
  for (;;) {
    skip_space();
    const bool in_object = in_object_;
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
    in_object_ = !open_.empty() && open_.back() == '{';
    return after_value({in_object ? json_token_kind::end_object : json_token_kind::end_array, {at_++, 1}});
  }
}

inline json_token json_reader::after_value(json_token token) {
  state_ = open_.empty() ? state::done : state::after_value;
  return token;
}

inline json_token json_reader::read_value() {
  if (at_ == end_) fail_unexpected(at_, "a value");
  switch (*at_) {
    case '{':
      open_.push_back('{');
      in_object_ = true;
      state_ = state::first_name;
      return {json_token_kind::begin_object, {at_++, 1}};
    case '[':
      open_.push_back('[');
      in_object_ = false;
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
      if (*at_ != '-' && (*at_ < '0' || *at_ > '9')) fail_unexpected(at_, "a value");
      return after_value(read_number());
  }
}

inline json_token json_reader::read_string(json_token_kind kind) {
  const char* const start = at_;
  bool escaped = false;
  for (;;) {
    while (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, 8);
      const std::uint64_t stops = json_reader_detail::string_stops(word);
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
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++at_;
    } else {
      escaped = escaped || c == '\\';
      read_special(c);
    }
  }
}

// The text of a name or string token (`text` and `escaped` as the reader gave them) with its
// escapes decoded: UTF-8, where \u0000 gives a NUL byte and a surrogate pair one character.
// REQUIRES: the token came from json_reader, which has checked every escape.
std::string decode_json_string(std::string_view text, bool escaped);

}  // namespace ruelle::store
