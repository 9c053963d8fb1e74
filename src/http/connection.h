// One client connection: its socket, the bytes read ahead of the HTTP parser, and the
// deadline of its pending socket operation with the timer that enforces it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace ruelle::http {

// A deadline of nullopt means that no socket operation is pending (a handler is working):
// nothing to enforce. A connection is always owned through a std::shared_ptr: the
// timer's pending wait holds one.
struct connection : std::enable_shared_from_this<connection> {
  using clock = std::chrono::steady_clock;

  explicit connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  std::optional<clock::time_point> deadline;
  // The bytes read ahead of the HTTP parser. A connection that waits for its next
  // request keeps only idle_buffer_size bytes of storage (see idle_read_room): room for
  // a usual request whole, and never less than the 512 bytes the HTTP parser's reads
  // ask for, so that a connection going from request to request keeps its storage.
  boost::beast::flat_buffer buffer;
  static constexpr std::size_t idle_buffer_size = 1024;
  // The connection's place among the server's live connections (see connection_set).
  boost::intrusive::list_member_hook<> place;
  // True while the connection waits for the next request: a stopping server closes it.
  bool waiting_for_request = false;
  // Once the server's grace period for stopping is over, every socket operation gets at
  // most this long.
  bool hurried = false;
  static constexpr std::chrono::seconds hurried_limit{1};

  // Sets the deadline `limit` from now. The timer is set when it is not, or brought
  // forward when it would wake after the new deadline; a later deadline leaves it as it
  // is, and the timer is set again when it wakes early. A deadline that has passed when
  // the timer wakes closes the connection; with no deadline, the timer stays unset.
  void arm(clock::duration limit);
  // Room for the first bytes of the next request: idle_buffer_size bytes, enough for a
  // usual request; storage a larger request grew is given back first.
  // REQUIRES: the buffer holds no bytes.
  boost::beast::flat_buffer::mutable_buffers_type idle_read_room();
  // Closes the socket; pending operations then fail.
  void close();

 private:
  void set_timer(clock::time_point at);
  void timer_woke();
  bool timer_set_ = false;
};

}  // namespace ruelle::http
