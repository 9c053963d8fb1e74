#include "src/net/graceful_stop.h"

#include <boost/asio/post.hpp>
#include <csignal>

#include "src/net/session.h"

namespace ruelle::net {

graceful_stop::graceful_stop(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor,
                             connection_set& connections, console::console& out)
    : io_(io),
      acceptor_(acceptor),
      connections_(connections),
      out_(out),
      signals_(io, SIGTERM, SIGINT),
      grace_(io) {
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) begin();
  });
}

void graceful_stop::begin() {
  signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    out_.drain(std::chrono::steady_clock::now() + kill_console_time);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  });
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  connections_.on_drained = [this] {
    end_waiting_sessions();
    grace_.cancel();
    signals_.cancel();
    io_.stop();
  };
  // Behind what the event loop already holds: a connection whose accept completed before
  // the acceptor closed joins the set first, and is served rather than dropped.
  boost::asio::post(io_, [this] { connections_.stop(); });
  grace_.expires_after(stop_grace_period);
  grace_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) connections_.end_grace();
  });
}

}  // namespace ruelle::net
