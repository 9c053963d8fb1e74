// Reading each request's header from a connection: what the HTTP library's header read
// does, in one coroutine of our own instead of its two layers of composed operations,
// and without a trip through the event loop when the bytes are already there, since every
// request pays for both.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "src/http/request_body.h"

namespace ruelle::http {

class header_reader {
 public:
  // Reads from `socket` through `buffer`, which holds the bytes read ahead of the parser.
  header_reader(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer)
      : socket_(socket), buffer_(buffer) {}

  // Feeds `parser` with the bytes already in the buffer, then with what the socket sends,
  // until the parser has the whole header; the bytes past it stay in the buffer. Completes
  // with the same codes as boost::beast::http::async_read_header: none once the header is
  // read; the parser's verdict on malformed bytes; end_of_stream when the client closed
  // before sending a byte, partial_message when it closed within the header; the socket's
  // error otherwise. Bytes the socket already holds are taken at once; the event loop is
  // awaited only for bytes still to come, and once every `fair_turns` headers so that a
  // client that keeps the socket full cannot hold the loop.
  boost::asio::awaitable<boost::beast::error_code> read(request_parser& parser);

  static constexpr unsigned fair_turns = 16;

 private:
  boost::asio::ip::tcp::socket& socket_;
  boost::beast::flat_buffer& buffer_;
  unsigned turns_without_loop_ = 0;
};

}  // namespace ruelle::http
