/*
 * Feeds a handler the request body one piece at a time, straight from the connection. Each
 * read_some call sends the interim response if it is still owed, sizes the caller's string, and
 * lets the parser write decoded bytes into it. Since that string is reused, a call overwrites the
 * piece returned before it.
 */
#include "src/net/request_body.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <system_error>
#include <tuple>

#include "src/parse/ascii.h"

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<std::string_view> parser_body::read_some() {
  touched_ = true;
  if (send_continue_) {
    // Cleared before the write, so that later calls never send it again, even after a failure.
    send_continue_ = false;
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    boost::system::error_code ec;
    {
      const connection_set::socket_step step(conn_, connection_state::body_arriving, timeout_);
      std::tie(ec, std::ignore) = co_await asio::async_write(conn_.socket, asio::buffer(interim), tuple_awaitable);
    }
    if (ec) throw std::system_error(ec, "Cannot send 100 Continue");
  }
  // A body that comes slowly keeps a small piece; one that fills its piece gets a larger
  // one next time, up to piece_capacity.
  if (piece_.size() < first_piece_size)
    piece_.resize(first_piece_size);
  else if (filled_last_piece_)
    piece_.resize(std::min(piece_.size() * 2, piece_capacity));
  // A read may bring only chunk framing and no body bytes; an empty piece would signal the end, so
  // reading goes on.
  while (!parser_.is_done()) {
    parser_.set_body_room(piece_.data(), piece_.size());
    boost::system::error_code ec;
    {
      const connection_set::socket_step step(conn_, connection_state::body_arriving, timeout_);
      std::tie(ec, std::ignore) = co_await bhttp::async_read_some(conn_.socket, buffer_, parser_, tuple_awaitable);
    }
    // The parser reports a full piece this way; it is no failure.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) throw std::system_error(ec, "Cannot read the request body");
    // Room left over is subtracted: 4096 offered with 1096 left means 3000 arrived.
    const std::size_t got = piece_.size() - parser_.body_room();
    if (got > 0) {
      // Filling 4096 bytes exactly makes the next piece 8192.
      filled_last_piece_ = got == piece_.size();
      connection_set::body_arrived(conn_, got);
      co_return std::string_view(piece_.data(), got);
    }
  }
  co_return std::string_view{};
}

bool is_100_continue(std::string_view value) noexcept { return parse::ascii::iequals(value, "100-continue"); }

}  // namespace ruelle::net
