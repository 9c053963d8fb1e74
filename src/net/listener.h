// The HTTP listener: a TCP socket on the chosen address, and the loop that accepts
// connections and runs a session for each.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "src/chain/handler.h"
#include "src/console/console.h"
#include "src/net/connection_set.h"
#include "src/net/session.h"

namespace ruelle::http {

// Binds address:port and listens; with `share_port`, with SO_REUSEPORT, so that other
// processes may listen there too (parse_port_sharing). Throws std::system_error
// "Cannot listen on <address>:<port>: <reason>" when it cannot (in use, not permitted,
// an address this machine does not have); an IPv6 address is written in brackets.
boost::asio::ip::tcp::acceptor bind_listener(boost::asio::io_context& io, const boost::asio::ip::address& address,
                                             std::uint16_t port, bool share_port = false);

// Accepts connections, on the acceptor's event loop, until the acceptor is closed;
// start_session serves each with the chain as a member of `connections`. A failed accept
// (for example when file descriptors run out) is reported and retried after a pause.
// The acceptor, chain, console and set must outlive the event loop's run.
void accept_connections(boost::asio::ip::tcp::acceptor& acceptor, const handler& chain, console& out,
                        session_limits limits, connection_set& connections);

}  // namespace ruelle::http
