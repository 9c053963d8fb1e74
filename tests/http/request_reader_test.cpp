#include "src/http/request_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>
#include <string_view>

namespace ruelle::http {
namespace {

namespace bhttp = boost::beast::http;

// The header as read: "METHOD target version" and each field as "name=value", names
// lower-cased.
std::string described(const raw_request& raw) {
  std::string out = std::string(raw.method) + " " + std::string(raw.target) + " " + std::to_string(raw.version);
  for (const auto& [name, value] : raw.headers) out += " " + std::string(name) + "=" + std::string(value);
  return out;
}

// Feeds the whole text to a reader at once; the error code of the put.
boost::beast::error_code put_all(request_reader& reader, std::string_view text) {
  boost::beast::error_code ec;
  reader.eager(true);
  reader.put(boost::asio::buffer(text.data(), text.size()), ec);
  return ec;
}

// What the session reads before forming: Host given or not, the first Expect, every
// Transfer-Encoding joined.
std::string framing_fields(const request_head& head) {
  return std::string(head.has_host ? "host" : "no host") + " | expect " +
         (head.expect ? std::string(*head.expect) : "-") + " | te " +
         (head.transfer_encoding ? *head.transfer_encoding : "-");
}

TEST(request_reader, keeps_the_header_in_arrival_order_across_requests) {
  struct row {
    const char* text;
    const char* want;
    const char* framing;
  };
  const row rows[] = {
      {"POST /a?b HTTP/1.1\r\nHOST: h\r\nTransfer-Encoding: gzip\r\nExpect: 100-continue\r\n"
       "transfer-encoding: chunked\r\nexpect: other\r\n\r\n",
       "POST /a?b 11 host=h transfer-encoding=gzip expect=100-continue transfer-encoding=chunked expect=other",
       "host | expect 100-continue | te gzip,chunked"},
      {"GET /a?b HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\nAccept:  text/html \r\n\r\n",
       "GET /a?b 11 host=h x-a=1 x-a=2 accept=text/html", "host | expect - | te -"},
      {"BREW /pot HTTP/1.0\r\n\r\n", "BREW /pot 10", "no host | expect - | te -"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "POST / 11 host=h content-length=0",
       "host | expect - | te -"},
  };
  request_head head;  // one head for all, as a session keeps it
  for (const auto& r : rows) {
    request_reader reader(head);
    EXPECT_FALSE(put_all(reader, r.text)) << r.text;
    ASSERT_TRUE(reader.is_header_done()) << r.text;
    EXPECT_EQ(described(reader.head()), r.want);
    EXPECT_EQ(framing_fields(head), r.framing) << r.text;
  }
}

TEST(request_reader, knows_the_method) {
  request_head head;
  request_reader reader(head);
  put_all(reader, "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(reader.verb(), bhttp::verb::head);
}

// The body goes to the room it is given, piece by piece, and no further: a body larger
// than the room stops with need_buffer until more room is given.
TEST(request_reader, hands_the_body_to_the_room_it_is_given) {
  const std::string requests[] = {
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789",
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n",
      // A trailer's fields are dropped: the header stays as it was read.
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n0\r\n"
      "Trailing: " +
          std::string(200, 't') + "\r\n\r\n",
  };
  for (const std::string& text : requests) {
    request_head head;
    request_reader reader(head);
    std::size_t at = 0;
    boost::beast::error_code ec;
    // The header first: without room, the body waits.
    at += reader.put(boost::asio::buffer(text.data(), text.size()), ec);
    ASSERT_TRUE(reader.is_header_done()) << text;
    const std::string header = described(reader.head());
    std::string body;
    for (int turns = 0; !reader.is_done() && turns < 100; ++turns) {
      char room[3];
      reader.set_body_room(room, sizeof room);
      ec = {};
      at += reader.put(boost::asio::buffer(text.data() + at, text.size() - at), ec);
      ASSERT_TRUE(!ec || ec == bhttp::error::need_buffer) << ec.message();
      EXPECT_LE(reader.body_room(), sizeof room);
      body.append(room, sizeof room - reader.body_room());
    }
    EXPECT_TRUE(reader.is_done()) << text;
    EXPECT_EQ(body, "0123456789") << text;
    EXPECT_EQ(described(reader.head()), header) << text;
  }
}

TEST(request_reader, without_room_the_body_waits) {
  request_head head;
  request_reader reader(head);
  const std::string_view text = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  boost::beast::error_code ec;
  const std::size_t header = reader.put(boost::asio::buffer(text.data(), text.size()), ec);
  ASSERT_TRUE(reader.is_header_done());
  ec = {};
  reader.put(boost::asio::buffer(text.data() + header, text.size() - header), ec);
  EXPECT_EQ(ec, bhttp::error::need_buffer);
  EXPECT_FALSE(reader.is_done());
}

}  // namespace
}  // namespace ruelle::http
