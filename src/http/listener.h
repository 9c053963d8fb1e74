// The HTTP listener: a TCP socket on the any-IPv4 address, and the loop that accepts
// connections and runs a session for each.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "src/http/console.h"
#include "src/http/handler.h"
#include "src/http/session.h"

namespace ruelle::http {

// Binds 0.0.0.0:port and listens. Throws std::system_error when the port cannot be
// bound (in use, not permitted).
boost::asio::ip::tcp::acceptor bind_listener(boost::asio::io_context& io, std::uint16_t port);

// Accepts connections for ever; each runs run_session with the chain. A failed accept
// (for example when file descriptors run out) is reported and retried after a pause.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, const handler& chain,
                                         console& out, session_limits limits);

}  // namespace ruelle::http
