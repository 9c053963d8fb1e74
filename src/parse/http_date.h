// HTTP dates: written for last-modified, date and Date; read from if-modified-since.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "src/parse/last_value.h"

namespace ruelle::parse {

using sys_seconds = std::chrono::sys_seconds;

// The longest text format_http_date can write (a 12-digit negative year); a buffer of
// this size always holds it.
inline constexpr std::size_t http_date_max_length = 40;

// IMF-fixdate in UTC, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; sub-seconds are cut off
// (toward the past). The year is written without padding (a year before 1 as "-N" or 0).
std::string format_http_date(std::chrono::sys_time<std::chrono::microseconds> t);
// Writes the same text into out (29 bytes for four-digit years); returns its length.
// For the per-request path: no allocation. Throws std::length_error, writing nothing,
// when the text does not fit in `size` bytes (never with http_date_max_length).
std::size_t format_http_date(std::chrono::sys_seconds t, char* out, std::size_t size);

// The text of the last date asked for, formatted again only when another second is asked
// for: the Date of the requests of one second, or one file's Last-Modified, is the same
// text from request to request. A memo (last_value.h).
class http_date_memo {
 public:
  // The IMF-fixdate of t; the view lives until the next call.
  std::string_view text(sys_seconds t) {
    const date_text& kept =
        memo_.get(t, [t](date_text& out) { out.length = format_http_date(t, out.chars, sizeof out.chars); });
    return {kept.chars, kept.length};
  }

 private:
  struct date_text {
    char chars[http_date_max_length];
    std::size_t length;
  };
  last_value<sys_seconds, date_text> memo_;
};

// Parses RFC 850, RFC 1123 and asctime forms (tried in that order) under the parser
// name "HTTP date" (RFC 9110 §5.6.7):
//   RFC 850   Sunday, 06-Nov-94 08:49:37 GMT   (full weekday name; year = 1900 + YY)
//   RFC 1123  Sun, 06 Nov 1994 08:49:37 GMT    (short name followed by ", ")
//   asctime   Sun Nov  6 08:49:37 1994         (short name, then " "; day " D" or "DD")
// Names are case-sensitive; each number is the longest run of ASCII digits at its place
// and must have exactly the stated count. The weekday need not match the date.
// Throws span_error ("Invalid HTTP date: ...": an expected item, "expected a N-digit
// number.", "hours may not be greater than 24." and the like for minutes and seconds,
// marking the number) or format_error
// ("FormatError: Invalid HTTP date \"<value>\": invalid day 'D' for month 'M'.").
// The value is a request header value: one character per byte.
// The usual form (RFC 1123, as nearly every client sends it) is read in place, and any
// other value goes through the date grammar: the two are a pair, and the fuzz target
// fuzz_if_modified_since proves that they read the same (the same instant or failure).
sys_seconds parse_http_date(std::string_view value);

}  // namespace ruelle::parse
