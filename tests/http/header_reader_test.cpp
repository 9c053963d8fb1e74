#include "src/http/header_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <string>
#include <vector>

namespace ruelle::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// What a header read gave: its code, and the bytes left in the buffer after it.
struct read_result {
  beast::error_code ec;
  std::string rest;
};

// Sends `pieces` one write at a time over loopback, closes, and reads a header on the
// other end with `use_ours` choosing our reader or the HTTP library's.
read_result read_header_of(const std::vector<std::string>& pieces, bool use_ours) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  for (const auto& piece : pieces) asio::write(client, asio::buffer(piece));
  client.shutdown(tcp::socket::shutdown_send);

  read_result result;
  beast::flat_buffer buffer;
  request_parser parser;
  parser.header_limit(64);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        if (use_ours) {
          header_reader reader(server, buffer);
          result.ec = co_await reader.read(parser);
        } else {
          auto [ec, n] = co_await bhttp::async_read_header(server, buffer, parser, asio::as_tuple(asio::use_awaitable));
          result.ec = ec;
        }
        result.rest = beast::buffers_to_string(buffer.data());
      },
      asio::detached);
  io.run();
  return result;
}

// Our reader must complete as the library's header read does, for every way the bytes
// come: whole, pipelined, cut, malformed, too long, or none at all.
TEST(header_reader, completes_as_the_library_read_does) {
  const std::vector<std::vector<std::string>> inputs = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\n\r\n"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
      {"GE", "T / HT", "TP/1.1\r\n", "Host: h\r\n\r", "\n"},
      {"GET / HTTP/1.1\r\nHo"},
      {""},
      {"G"},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n"},
      {"GET / HTTP/9.9\r\n\r\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string(100, 'x') + "\r\n\r\n"},
      {"\r\n\r\n"},
  };
  for (const auto& pieces : inputs) {
    const read_result ours = read_header_of(pieces, true);
    const read_result library = read_header_of(pieces, false);
    std::string label;
    for (const auto& piece : pieces) label += piece + "|";
    EXPECT_EQ(ours.ec, library.ec) << label << " ours: " << ours.ec.message() << ", library: " << library.ec.message();
    EXPECT_EQ(ours.rest, library.rest) << label;
  }
}

}  // namespace
}  // namespace ruelle::http
