// Stopping the server on SIGTERM or SIGINT without cutting what is in progress.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "src/console/console.h"
#include "src/net/connection_set.h"

namespace ruelle::net {

// How long requests in progress may go on after the stop signal before the connections
// still waiting on the network are closed.
inline constexpr std::chrono::seconds stop_grace_period{5};
// Once the last connection has ended, how long the console may take to write what it
// still holds (console::finish) before the process ends without it: a console that
// takes output has long written it by then; one that does not must not keep the server.
inline constexpr std::chrono::seconds stop_console_time{2};
// On the second signal, how long the console may take to write what it holds before the
// process ends by that signal.
inline constexpr std::chrono::milliseconds kill_console_time{100};

// Watches for SIGTERM and SIGINT from construction on. Their handlers are installed
// explicitly, so a signal that the process inherited as ignored still stops it.
// On the first signal: the acceptor closes (new connections are refused), `connections`
// stop (connection_set::stop), and after stop_grace_period their grace ends
// (connection_set::end_grace); when the last connection has ended, `io` stops and its
// run() returns. A second signal ends the process at once, by that signal, whatever the
// console is doing: it gets kill_console_time to write what it holds.
// REQUIRES: every reference outlives this object, which lives as long as `io` runs.
class graceful_stop {
 public:
  graceful_stop(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor, connection_set& connections,
                console::console& out);

 private:
  void begin();
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor& acceptor_;
  connection_set& connections_;
  console::console& out_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer grace_;
};

}  // namespace ruelle::net
