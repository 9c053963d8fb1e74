#include "src/http/listener.h"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <system_error>

#include "src/http/console_format.h"

namespace ruelle::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

tcp::acceptor bind_listener(asio::io_context& io, const asio::ip::address& address, std::uint16_t port) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    throw std::system_error(ec, "Cannot listen on " + host + ":" + std::to_string(port));
  }
  return acceptor;
}

namespace {

// Each accept is one pending operation with a plain handler, which starts the next:
// cheaper than resuming a coroutine for every connection.
void accept_next(tcp::acceptor& acceptor, std::shared_ptr<const session_context> context);

// After a failed accept, waits a moment before the next (the failure, such as running out
// of file descriptors, usually lasts a while).
void pause_then_accept(tcp::acceptor& acceptor, std::shared_ptr<const session_context> context) {
  auto pause = std::make_shared<asio::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(100));
  pause->async_wait([&acceptor, context = std::move(context), pause](const boost::system::error_code&) mutable {
    if (acceptor.is_open()) accept_next(acceptor, std::move(context));
  });
}

void accept_next(tcp::acceptor& acceptor, std::shared_ptr<const session_context> context) {
  acceptor.async_accept([&acceptor, context = std::move(context)](const boost::system::error_code& ec,
                                                                  tcp::socket socket) mutable {
    if (!acceptor.is_open()) return;
    if (ec) {
      context->out.report(
          asynchronous_failure_message(std::system_error(ec, "Cannot accept a connection").what()), nullptr);
      pause_then_accept(acceptor, std::move(context));
      return;
    }
    start_session(std::move(socket), context);
    accept_next(acceptor, std::move(context));
  });
}

}  // namespace

void accept_connections(tcp::acceptor& acceptor, const handler& chain, console& out, session_limits limits,
                        connection_set& connections) {
  accept_next(acceptor, std::make_shared<const session_context>(session_context{chain, out, limits, connections}));
}

}  // namespace ruelle::http
