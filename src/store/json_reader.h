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

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

enum class json_token_kind { begin_object, end_object, begin_array, end_array, name, string, number, literal, end };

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
  void read_escape();
  json_token read_number();
  json_token read_literal();
  json_token after_value(json_token token);

  std::string_view text_;
  const char* at_;
  const char* end_;
  state state_ = state::value;
  std::vector<bool> open_;  // the open containers, innermost last: true for an object
};

// The text of a name or string token (`text` and `escaped` as the reader gave them) with its
// escapes decoded: UTF-8, where \u0000 gives a NUL byte and a surrogate pair one character.
// REQUIRES: the token came from json_reader, which has checked every escape.
std::string decode_json_string(std::string_view text, bool escaped);

}  // namespace ruelle::store
