#include "src/http/wire.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace ruelle::http {
namespace {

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
  o.version = 10;
  o.connection = connection_header::keep_alive;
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

TEST(framing, chunked_only_without_length) {
  EXPECT_FALSE(needs_chunked(response(200, {}, text_body{"x"})));
  EXPECT_TRUE(needs_chunked(response(200, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(204, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(304, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(101, {}, stream_body{})));
  EXPECT_FALSE(needs_chunked(response(200, {{"content-type", "multipart/byteranges; boundary=x"}}, stream_body{})));
}

TEST(compression, accept_encoding_entries) {
  struct row {
    const char* value;
    bool gzip;
  } rows[] = {{"gzip", true},        {" GZIP ", true},      {"deflate, gzip", true}, {"gzip;q=1", false},
              {"x-gzip", false},     {"", false},           {"br,gzip ,", true},     {"gzip, deflate", true}};
  for (const auto& r : rows) EXPECT_EQ(accepts_gzip(r.value), r.gzip) << r.value;
  EXPECT_FALSE(accepts_gzip(std::nullopt));
}

TEST(compression, only_chunked_responses_without_content_encoding) {
  response stream(200, {}, stream_body{});
  EXPECT_TRUE(use_gzip(stream, needs_chunked(stream), "gzip"));
  response fixed(200, {}, text_body{"abc"});
  EXPECT_FALSE(use_gzip(fixed, needs_chunked(fixed), "gzip"));
  response encoded(200, {{"content-encoding", "br"}}, stream_body{});
  EXPECT_FALSE(use_gzip(encoded, needs_chunked(encoded), "gzip"));
  EXPECT_FALSE(use_gzip(stream, true, "deflate"));
}

TEST(chunks, framing) {
  std::string out;
  append_chunk(out, "hello");
  append_chunk(out, "");
  append_chunk(out, std::string(300, 'a'));
  out += last_chunk();
  EXPECT_EQ(out, "5\r\nhello\r\n12c\r\n" + std::string(300, 'a') + "\r\n0\r\n\r\n");
}

std::string gunzip(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out(1 << 20, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(gzip_encoder, round_trip_in_pieces) {
  gzip_encoder g;
  std::string plain, packed;
  for (int i = 0; i < 200; ++i) {
    std::string piece = "piece " + std::to_string(i) + std::string(i, 'x');
    plain += piece;
    packed += g.feed(piece);
  }
  packed += g.finish();
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  EXPECT_EQ(gunzip(packed), plain);
}

}  // namespace
}  // namespace ruelle::http
