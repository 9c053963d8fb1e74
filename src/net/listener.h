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

namespace ruelle::net {

// Binds address:port and listens; with `share_port`, with SO_REUSEPORT, so that other
// processes may listen there too (parse_port_sharing). Throws std::system_error
// "Cannot listen on <address>:<port>: <reason>" when it cannot (in use, not permitted,
// an address this machine does not have); an IPv6 address is written in brackets.
boost::asio::ip::tcp::acceptor bind_listener(boost::asio::io_context& io, const boost::asio::ip::address& address,
                                             std::uint16_t port, bool share_port = false);

// The descriptors the server may hold (the soft RLIMIT_NOFILE) and how many of them it
// keeps for work in progress: the file a request opens, the store sequence's directory,
// store and temporary file, the child that reads debug information for a stack block.
struct descriptor_budget {
  int limit = 0;
  int reserve = 0;
  // True for a descriptor number inside the reserve: the kernel gives the lowest free
  // number, so every descriptor below it is taken.
  bool touches_reserve(int fd) const noexcept { return fd >= limit - reserve; }
};
// The budget under the process's limit now: a reserve of 64, or a quarter of a limit
// below 256.
descriptor_budget descriptor_budget_now();

// Accepts connections, on the acceptor's event loop, until the acceptor is closed;
// start_session serves each with the chain as a member of `connections`.
// Descriptors that run short make room rather than refuse: a connection accepted into the
// reserve, or an accept that finds no descriptor left, has `connections` close the ones
// that least deserve theirs (connection_set::make_room), and is served; only when none
// can be closed is the new connection closed at once (inside the reserve), or the accept
// retried after a pause (none left). Both are reported on the console, at most once a
// second, with the counts since the last report.
// The acceptor, chain, console and set must outlive the event loop's run. Throws
// std::invalid_argument "The acceptor must run on an io_context" for an acceptor made on
// another kind of executor.
void accept_connections(boost::asio::ip::tcp::acceptor& acceptor, const chain::handler& chain,
                        console::console& out, session_limits limits, connection_set& connections);

}  // namespace ruelle::net
