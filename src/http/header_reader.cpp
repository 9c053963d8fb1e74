#include "src/http/header_reader.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

namespace ruelle::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

asio::awaitable<beast::error_code> read_request_header(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer,
                                                       request_parser& parser) {
  for (;;) {
    // What is already read may hold the header, or a part of it.
    while (buffer.size() > 0 && !parser.is_header_done()) {
      beast::error_code ec;
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == bhttp::error::need_more) break;
      if (ec) co_return ec;
    }
    if (parser.is_header_done()) co_return beast::error_code{};

    const std::size_t size = beast::read_size(buffer, 65536);
    if (size == 0) co_return bhttp::error::buffer_overflow;
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(size), asio::as_tuple(asio::use_awaitable));
    buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      beast::error_code eof;
      parser.put_eof(eof);
      co_return eof;
    }
    if (ec) co_return ec;
  }
}

}  // namespace ruelle::http
