// One client connection: its socket, the bytes read ahead of the HTTP parser, and the
// deadline of its pending socket operation, which the set of connections it belongs to
// enforces.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <cstddef>
#include <optional>

namespace ruelle::http {

class connection_set;

// A deadline of nullopt means that no socket operation is pending (a handler is working):
// nothing to enforce.
struct connection {
  using clock = std::chrono::steady_clock;

  explicit connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}

  boost::asio::ip::tcp::socket socket;
  std::optional<clock::time_point> deadline;
  // The bytes read ahead of the HTTP parser. A connection that waits for its next
  // request keeps only idle_buffer_size bytes of storage (see idle_read_room): the 512
  // bytes the HTTP parser's reads ask for, so that a connection going from request to
  // request keeps its storage, and enough for a usual request.
  boost::beast::flat_buffer buffer;
  static constexpr std::size_t idle_buffer_size = 512;
  // The connection's place among the server's live connections, and that set (see
  // connection_set), which closes the connection once its deadline has passed.
  boost::intrusive::list_member_hook<> place;
  connection_set* set = nullptr;
  // True while the connection waits for the next request: a stopping server closes it.
  bool waiting_for_request = false;
  // Once the server's grace period for stopping is over, every socket operation gets at
  // most this long.
  bool hurried = false;
  static constexpr std::chrono::seconds hurried_limit{1};
  bool sends_promptly = false;  // see send_promptly

  // Sets the deadline `limit` from now (at most hurried_limit once hurried) and tells the
  // set, which closes the connection when the deadline passes with the deadline still
  // set. REQUIRES: the connection is in a set.
  void arm(clock::duration limit);
  // Room for the first bytes of the next request: idle_buffer_size bytes, enough for a
  // usual request; storage a larger request grew is given back first.
  // REQUIRES: the buffer holds no bytes.
  boost::beast::flat_buffer::mutable_buffers_type idle_read_room();
  // Turns off the delay of small segments (TCP_NODELAY), once. Needed before the first
  // answer of a connection kept for more requests: the end of an answer held back until
  // the client acknowledges what came before would stall a client waiting for it. A
  // connection that closes after its answer needs none: closing sends what is left.
  void send_promptly();
  // Closes the socket; pending operations then fail.
  void close();
};

}  // namespace ruelle::http
