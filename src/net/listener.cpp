#include "src/net/listener.h"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <system_error>

#include "src/console/console_format.h"

namespace ruelle::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

tcp::acceptor bind_listener(asio::io_context& io, const asio::ip::address& address, std::uint16_t port,
                            bool share_port) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && share_port)
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    throw std::system_error(ec, "Cannot listen on " + host + ":" + std::to_string(port));
  }
  return acceptor;
}

namespace {

// What the accept loop keeps from one connection to the next: each connection is
// accepted into `next` and moved out of it, so that no socket is made per connection
// (making one looks its service up under a lock).
struct accept_loop {
  tcp::acceptor& acceptor;
  std::shared_ptr<const session_context> context;
  tcp::socket next;
};

// Each accept is one pending operation with a plain handler, which starts the next:
// cheaper than resuming a coroutine for every connection.
void accept_next(std::shared_ptr<accept_loop> loop);

// After a failed accept, waits a moment before the next (the failure, such as running out
// of file descriptors, usually lasts a while).
void pause_then_accept(std::shared_ptr<accept_loop> loop) {
  auto pause = std::make_shared<asio::steady_timer>(loop->acceptor.get_executor(), std::chrono::milliseconds(100));
  pause->async_wait([loop = std::move(loop), pause](const boost::system::error_code&) mutable {
    if (loop->acceptor.is_open()) accept_next(std::move(loop));
  });
}

void accept_next(std::shared_ptr<accept_loop> loop) {
  accept_loop& here = *loop;
  here.acceptor.async_accept(here.next, [loop = std::move(loop)](const boost::system::error_code& ec) mutable {
    if (!loop->acceptor.is_open()) return;
    if (ec) {
      loop->context->out.report(
          asynchronous_failure_message(std::system_error(ec, "Cannot accept a connection").what()), nullptr);
      pause_then_accept(std::move(loop));
      return;
    }
    start_session(std::move(loop->next), loop->context);
    accept_next(std::move(loop));
  });
}

}  // namespace

void accept_connections(tcp::acceptor& acceptor, const handler& chain, console& out, session_limits limits,
                        connection_set& connections) {
  auto context = std::make_shared<const session_context>(session_context{chain, out, limits, connections});
  accept_next(std::make_shared<accept_loop>(
      accept_loop{acceptor, std::move(context), tcp::socket(acceptor.get_executor())}));
}

}  // namespace ruelle::http
