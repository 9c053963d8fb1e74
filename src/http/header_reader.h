// Reading a request's header from the connection: what the HTTP library's header read
// does, in one coroutine of our own instead of its two layers of composed operations,
// since every request pays for them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "src/http/request_body.h"

namespace ruelle::http {

// Feeds `parser` with the bytes already in `buffer`, then with what the socket sends,
// until the parser has the whole header; the bytes past it stay in `buffer`. Completes
// with the same codes as boost::beast::http::async_read_header: none once the header is
// read; the parser's verdict on malformed bytes; end_of_stream when the client closed
// before sending a byte, partial_message when it closed within the header; the socket's
// error otherwise.
boost::asio::awaitable<boost::beast::error_code> read_request_header(boost::asio::ip::tcp::socket& socket,
                                                                     boost::beast::flat_buffer& buffer,
                                                                     request_parser& parser);

}  // namespace ruelle::http
