/*
 * Feeds a request's header to the parser, taking buffered bytes first and the socket only when
 * more are needed. Each socket read is tried at once without blocking, and the coroutine waits
 * only when nothing has arrived. Bytes the parser does not take stay in the buffer.
 */
#include "src/http/header_reader.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>

namespace ruelle::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

asio::awaitable<beast::error_code> header_reader::read(request_parser& parser) {
  // A client whose bytes are always ready would never make this coroutine wait; the post gives
  // other work a turn.
  if (++turns_without_loop_ >= fair_turns) {
    turns_without_loop_ = 0;
    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
  }
  for (;;) {
    // What is already read may hold the header, or a part of it.
    while (buffer_.size() > 0 && !parser.is_header_done()) {
      beast::error_code ec;
      buffer_.consume(parser.put(buffer_.data(), ec));
      if (ec == bhttp::error::need_more) break;
      if (ec) co_return ec;
    }
    if (parser.is_header_done()) co_return beast::error_code{};

    const std::size_t size = beast::read_size(buffer_, 65536);
    // Zero means the buffer has reached its maximum size with the header still incomplete.
    if (size == 0) co_return bhttp::error::buffer_overflow;
    const auto space = buffer_.prepare(size);
    beast::error_code ec;
    std::size_t n = 0;
    const ssize_t got = ::recv(socket_.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (got >= 0) {
      n = static_cast<std::size_t>(got);
      if (got == 0) ec = asio::error::eof;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // The wait itself goes through the event loop, so the count starts again.
      turns_without_loop_ = 0;
      std::tie(ec, n) = co_await socket_.async_read_some(space, asio::as_tuple(asio::use_awaitable));
    } else {
      ec.assign(errno, boost::system::system_category());
    }
    buffer_.commit(n);
    if (ec == asio::error::eof) {
      // An end before any byte is a plain end of stream; a later one is judged by put_eof.
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      beast::error_code eof;
      parser.put_eof(eof);
      co_return eof;
    }
    if (ec) co_return ec;
  }
}

}  // namespace ruelle::http
