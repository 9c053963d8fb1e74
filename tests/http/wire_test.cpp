/*
 * Checks the bytes written for a response: the head with its default headers, the choice of
 * chunked framing, and the chunks themselves. Whole heads are compared as one string, so the order
 * of the lines and the closing blank line are part of what is fixed.
 */
#include "src/http/wire.h"

#include <gtest/gtest.h>

namespace ruelle::http {
namespace {

// Takes the options by value so that it can fill in a fixed date, without which no whole head
// could be compared. A test that sets its own date keeps it.
std::string head(const response& r, head_options o = {}) {
  if (o.date.empty()) o.date = "Sun, 06 Nov 1994 08:49:37 GMT";
  std::string out;
  write_head(out, r, o);
  return out;
}

TEST(write_head, defaults_lower_case_names_and_no_server_header) {
  EXPECT_EQ(head(response(404, {}, text_body{"Not Found"})),
            "HTTP/1.1 404 Not Found\r\n"
            "content-type: text/plain; charset=utf-8\r\n"
            "x-frame-options: SAMEORIGIN\r\n"
            "x-content-type-options: nosniff\r\n"
            "x-xss-protection: 1; mode=block\r\n"
            "content-length: 9\r\n"
            "x-powered-by: ruelle\r\n"
            "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "\r\n");
}

TEST(write_head, response_headers_replace_defaults) {
  head_options o;
  // Version 10 is written as HTTP/1.0. The connection line comes last, and is left out when the
  // options don't ask for one.
  o.version = 10;
  o.connection = connection_header::keep_alive;
  // A default named by the response is dropped from its usual place, and the response's own line
  // follows the remaining defaults. The names match whatever their case, so "Content-Type"
  // displaces the default type.
  EXPECT_EQ(head(response(416, {{"Content-Type", "image/png"}, {"Date", "x"}, {"X-Powered-By", "y"}}), o),
            "HTTP/1.0 416 Requested range not satisfiable\r\n"
            "x-frame-options: SAMEORIGIN\r\n"
            "x-content-type-options: nosniff\r\n"
            "x-xss-protection: 1; mode=block\r\n"
            "content-type: image/png\r\n"
            "date: x\r\n"
            "x-powered-by: y\r\n"
            "content-length: 0\r\n"
            "connection: keep-alive\r\n"
            "\r\n");
  // Every default given by the response, each name of another length.
  EXPECT_EQ(head(response(200, {{"x-frame-options", "DENY"},
                                {"x-content-type-options", "a"},
                                {"x-xss-protection", "0"},
                                {"content-type", "b"},
                                {"x-powered-by", "c"},
                                {"date", "d"},
                                {"content-length", "0"}})),
            "HTTP/1.1 200 OK\r\n"
            "x-frame-options: DENY\r\n"
            "x-content-type-options: a\r\n"
            "x-xss-protection: 0\r\n"
            "content-type: b\r\n"
            "x-powered-by: c\r\n"
            "date: d\r\n"
            "content-length: 0\r\n"
            "\r\n");
}

// A text has a known length and needs no chunks; a stream without one does. Statuses 101, 204 and
// 304 carry no body, and multipart/byteranges marks its own end with its boundary, so these stay
// unchunked even with a stream.
TEST(framing, chunked_only_without_length) {
  EXPECT_FALSE(needs_chunked(response(200, {}, text_body{"x"})));
  EXPECT_TRUE(needs_chunked(response(200, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(204, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(304, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(101, {}, stream_body{})));
  EXPECT_FALSE(
      needs_chunked(response(200, {{"content-type", "multipart/byteranges; boundary=x"}}, stream_body{})));
}

TEST(chunks, framing) {
  std::string out;
  append_chunk(out, "hello");
  // An empty piece must write nothing: a chunk of size 0 ends the body, and the 300 bytes after it
  // would be lost.
  append_chunk(out, "");
  append_chunk(out, std::string(300, 'a'));
  out += last_chunk();
  // Sizes are in hexadecimal: 300 = 1 * 256 + 2 * 16 + 12, so "12c".
  EXPECT_EQ(out, "5\r\nhello\r\n12c\r\n" + std::string(300, 'a') + "\r\n0\r\n\r\n");
}

}  // namespace
}  // namespace ruelle::http
