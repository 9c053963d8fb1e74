// The value scanner with which the header grammars (media type, disposition, HTTP date)
// read a header value, the failures they raise, and the parser wrapper that prefixes them.
//
// A value is a sequence of characters (code points). A request header value is taken
// one character per byte (latin1_chars); a part header value is its UTF-8 decoding.
// Positions count characters from 0.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ruelle::parse {

// A failure that marks a span of the value. what() is the whole parse diagnostic:
//   "Error on line 1, column <start+1>: <message>\n" + the four-line excerpt
// (see draw_diagnostic). message() is the message alone.
class span_error : public std::runtime_error {
 public:
  span_error(std::u32string value, std::string message, std::size_t start, std::size_t length);
  const std::u32string& value() const noexcept { return value_; }
  const std::string& message() const noexcept { return message_; }
  std::size_t start() const noexcept { return start_; }
  std::size_t length() const noexcept { return length_; }

 private:
  std::u32string value_;
  std::string message_;
  std::size_t start_;
  std::size_t length_;
};

// A format failure without a span. what() is "FormatError: " + message().
class format_error : public std::runtime_error {
 public:
  explicit format_error(std::string message);
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The parse diagnostic of a span failure: the position line, a newline and the excerpt
//     "  ╷\n1 │ <value, tabs as four spaces>\n  │ <S spaces><M carets>\n  ╵"
// with no newline at the end. S = start + 3 per tab before start; M = length + 3 per
// tab inside the span, at least 1.
std::string draw_diagnostic(std::u32string_view value, std::string_view message, std::size_t start,
                            std::size_t length);

// A pattern item: a matcher tried at the cursor only, and the source text that
// expectation failures quote between slashes. match returns the length of the longest
// match at the start of `rest`, or npos when there is none (0 is an empty match).
struct pattern {
  std::string_view source;
  std::size_t (*match)(std::u32string_view rest);
};

// The token pattern shared by the media-type and disposition grammars:
//   [^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+
extern const pattern token_pattern;
bool is_token_char(char32_t c) noexcept;

class value_scanner {
 public:
  explicit value_scanner(std::u32string_view value) : value_(value) {}
  // A scanner inside the parser wrapper: its failures carry the parser's name at once
  // (see run_parser), so each failure is raised only once.
  value_scanner(std::u32string_view value, std::string_view parser_name)
      : value_(value), parser_name_(parser_name) {}

  // Tries the item at the cursor. On a match (an empty one counts) moves past it,
  // records it as the last match and returns true; otherwise clears the last match.
  bool scan(std::u32string_view literal);
  bool scan(const pattern& p);

  // As scan, but a miss throws span_error "expected <X>." with an empty span at the
  // cursor. X is the quoted literal ("\"=\"", backslashes doubled, quotes escaped),
  // "/<source>/" for a pattern, or `name` when given.
  void expect(std::u32string_view literal, std::optional<std::string_view> name = std::nullopt);
  void expect(const pattern& p, std::optional<std::string_view> name = std::nullopt);
  // Throws span_error "expected no more input." unless the cursor is at the end.
  void expect_end();
  // Throws span_error with `message`, marking the last match while it counts (the
  // cursor has not moved since), else the empty span at the cursor.
  [[noreturn]] void fail(std::string_view message) const;
  // Throws format_error with `message`, or, inside the parser wrapper, with
  // "Invalid <name> \"<value>\": " + message.
  [[noreturn]] void fail_format(std::string_view message) const;

  // The text of the last match; empty when there is none.
  std::u32string_view last_match() const noexcept;
  std::size_t position() const noexcept { return cursor_; }
  bool at_end() const noexcept { return cursor_ == value_.size(); }
  // The character at the cursor; REQUIRES: !at_end().
  char32_t peek() const noexcept { return value_[cursor_]; }
  std::u32string_view value() const noexcept { return value_; }

 private:
  [[noreturn]] void fail_expected(std::string_view what) const;
  [[noreturn]] void fail_span(std::string_view message, std::size_t start, std::size_t length) const;
  bool matched(std::size_t length);

  std::u32string_view value_;
  std::string_view parser_name_;  // empty outside the parser wrapper
  std::size_t cursor_ = 0;
  // Where the last match started and how long it was; counts only while has_last_
  // and last_start_ + last_length_ == cursor_.
  std::size_t last_start_ = 0, last_length_ = 0;
  bool has_last_ = false;
};

// Runs the grammar on a scanner named for the parser, whose failures come out
// rewritten: a span failure with message m as "Invalid <name>: m" (same span and
// value), a format failure (fail_format) with message m as
//   "Invalid <name> \"<value as UTF-8>\": m".
// Other exceptions pass through. Returns what the grammar returns.
// (Defined below in this header.)
template <class Grammar>
auto run_parser(std::string_view name, std::u32string_view value, Grammar&& grammar)
    -> decltype(grammar(std::declval<value_scanner&>()));

// Text helpers for values: one character per byte, and back to UTF-8. to_utf8 writes a
// code point that UTF-8 cannot carry (a surrogate, above U+10FFFF) as U+FFFD.
std::u32string latin1_chars(std::string_view bytes);
std::string to_utf8(std::u32string_view chars);

template <class Grammar>
auto run_parser(std::string_view name, std::u32string_view value, Grammar&& grammar)
    -> decltype(grammar(std::declval<value_scanner&>())) {
  value_scanner scanner(value, name);
  return std::forward<Grammar>(grammar)(scanner);
}

}  // namespace ruelle::parse
