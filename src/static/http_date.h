// HTTP dates: written for last-modified, date and Date; read from if-modified-since.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ruelle {

using sys_seconds = std::chrono::sys_seconds;

// IMF-fixdate in UTC, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; sub-seconds are cut off.
// The year is written without padding.
std::string format_http_date(std::chrono::sys_time<std::chrono::microseconds> t);
// Writes the same text into out (29 bytes for four-digit years); returns its length.
// For the per-request path: no allocation.
std::size_t format_http_date(std::chrono::sys_seconds t, char* out, std::size_t size);

// Parses RFC 850, RFC 1123 and asctime forms (tried in that order) under the parser
// name "HTTP date". Throws span_error ("Invalid HTTP date: ...") or format_error
// ("FormatError: Invalid HTTP date \"<value>\": invalid day 'D' for month 'M'.").
// The value is a request header value: one character per byte.
sys_seconds parse_http_date(std::string_view value);

}  // namespace ruelle
