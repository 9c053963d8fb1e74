// How a Response goes on the wire: status line, default headers, framing.
// Pure functions; the session does the sending.
#pragma once

#include <string>
#include <string_view>

#include "src/http/response.h"

namespace ruelle::http {

// The reason phrase of a status ("Requested range not satisfiable" for 416); an empty
// text for a status without one.
std::string_view reason_phrase(int status) noexcept;

// Chunked framing applies to a status of at least 200 other than 204 and 304, without
// a Content-Length, whose media type is not multipart/byteranges.
bool needs_chunked(const response& res);

enum class connection_header { none, keep_alive, close };

struct head_options {
  unsigned version = 11;  // 10 writes an HTTP/1.0 status line
  bool chunked = false;
  std::string_view date;  // IMF-fixdate, used when the response has no Date
  connection_header connection = connection_header::none;
};

// Appends the status line and header block (ending with the empty line) to out.
// Header names are written in lower case. The four default headers are sent unless
// the response has a header of the same name; X-Powered-By "ruelle" and Date likewise.
void write_head(std::string& out, const response& res, const head_options& options);

// Appends one chunk of chunked transfer coding ("<hex size>\r\n<data>\r\n"); nothing
// for empty data. last_chunk() is the terminating "0\r\n\r\n".
void append_chunk(std::string& out, std::string_view data);
constexpr std::string_view last_chunk() { return "0\r\n\r\n"; }

}  // namespace ruelle::http
