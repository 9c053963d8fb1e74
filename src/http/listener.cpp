#include "src/http/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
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

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const handler& chain, console& out,
                                  session_limits limits, connection_set& connections) {
  asio::steady_timer pause(acceptor.get_executor());
  const auto context = std::make_shared<const session_context>(session_context{chain, out, limits, connections});
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (!acceptor.is_open()) co_return;
    if (ec) {
      out.report(asynchronous_failure_message(std::system_error(ec, "Cannot accept a connection").what()), nullptr);
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    start_session(std::move(socket), context);
  }
}

}  // namespace ruelle::http
