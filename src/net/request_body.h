// The request body as the handlers see it: read from the HTTP parser piece by piece, on
// demand, sending "100 Continue" first to a client that waits for it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "src/http/request.h"
#include "src/http/request_reader.h"
#include "src/net/connection_set.h"

namespace ruelle::net {

class parser_body final : public http::body_source {
 public:
  // Reads through `parser` from the connection's `buffer` into `piece`, which holds the
  // piece last returned. Each read must make progress within `timeout`.
  parser_body(connection& conn, read_buffer& buffer, http::request_reader& parser, std::string& piece,
              connection::clock::duration timeout, bool expects_continue)
      : conn_(conn),
        buffer_(buffer),
        parser_(parser),
        piece_(piece),
        timeout_(timeout),
        send_continue_(expects_continue) {}

  // True while the client holds its body back until "100 Continue", which is sent on
  // the first read.
  bool waits_for_continue() const noexcept { return send_continue_; }
  // True once a handler has asked for a piece.
  bool touched() const noexcept { return touched_; }

  // The next piece (valid until the next call), empty at the body's end. Throws
  // std::system_error "Cannot read the request body: <reason>" (or "Cannot send 100
  // Continue: <reason>") when the connection fails, times out or the body is malformed.
  boost::asio::awaitable<std::string_view> read_some() override;

 private:
  // The first piece's room, and the most a piece grows to while the body fills it.
  static constexpr std::size_t first_piece_size = 4 * 1024;
  static constexpr std::size_t piece_capacity = 64 * 1024;
  connection& conn_;
  read_buffer& buffer_;
  http::request_reader& parser_;
  std::string& piece_;
  connection::clock::duration timeout_;
  bool send_continue_;
  bool touched_ = false;
  bool filled_last_piece_ = false;
};

// True when an Expect value is "100-continue" (case-insensitive).
bool is_100_continue(std::string_view value) noexcept;

}  // namespace ruelle::net
