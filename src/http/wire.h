// How a Response goes on the wire: status line, default headers, framing, compression.
// Pure functions; the session does the sending.
#pragma once

#include <memory>
#include <optional>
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

// True when one comma-separated entry of Accept-Encoding, trimmed and lower-cased, is
// exactly "gzip" (an entry with parameters does not count).
bool accepts_gzip(std::optional<std::string_view> accept_encoding);

// Gzip applies only to chunked responses, for a client that accepts gzip, when the
// response has no Content-Encoding of its own.
bool use_gzip(const response& res, bool chunked, std::optional<std::string_view> accept_encoding);

enum class connection_header { none, keep_alive, close };

struct head_options {
  unsigned version = 11;  // 10 writes an HTTP/1.0 status line
  bool chunked = false;
  bool gzip = false;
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

// A gzip (RFC 1952) encoder for a body produced piece by piece.
class gzip_encoder {
 public:
  gzip_encoder();
  ~gzip_encoder();
  gzip_encoder(const gzip_encoder&) = delete;
  gzip_encoder& operator=(const gzip_encoder&) = delete;
  // Compressed bytes for the next piece (may be empty while zlib buffers).
  std::string feed(std::string_view data);
  // The remaining compressed bytes and the gzip trailer.
  std::string finish();

 private:
  std::string run(std::string_view data, int flush);
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace ruelle::http
