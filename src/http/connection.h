// One client connection's socket and the deadline of its pending socket operation, with
// the watchdog that enforces it, and its place among the server's live connections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>

namespace ruelle::http {

class connection_set;

// A deadline of nullopt means that no socket operation is pending (a handler is working):
// nothing to enforce.
struct connection {
  using clock = std::chrono::steady_clock;

  explicit connection(boost::asio::ip::tcp::socket s)
      : socket(std::move(s)), timer(socket.get_executor()) {}

  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  std::optional<clock::time_point> deadline;
  // How long the watchdog sleeps when there is no deadline to enforce.
  clock::duration recheck{std::chrono::seconds(30)};
  // True while the connection waits for the next request: a stopping server closes it.
  bool waiting_for_request = false;
  // Once the server's grace period for stopping is over, every socket operation gets at
  // most this long.
  bool hurried = false;
  static constexpr std::chrono::seconds hurried_limit{1};

  // Sets the deadline `limit` from now. The watchdog's timer is brought forward when it
  // would wake after the new deadline; a later deadline leaves it as it is, and the
  // watchdog arms it again when it wakes early.
  void arm(clock::duration limit);
  // Closes the socket; pending operations then fail.
  void close();
};

// Closes the connection's socket once its deadline passes. Runs until the socket closes.
boost::asio::awaitable<void> watchdog(std::shared_ptr<connection> conn);

}  // namespace ruelle::http
