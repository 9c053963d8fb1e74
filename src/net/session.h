// One client connection: reads requests (keep-alive and pipelining), turns each into a
// Request, runs the handling chain, and writes the response. The only code that
// touches a client socket.
//
// A connection with a request in progress runs a coroutine. One that waits for its next
// request with nothing read holds no coroutine: only its socket, its deadline, a small
// read buffer and one pending receive, which hands it to a coroutine again.
//
// Connection limits, so that idle or stalled clients cannot pile up:
//   - a request header must arrive whole within header_timeout of the wait starting
//     (this also bounds how long an idle keep-alive connection stays open);
//   - while a body is read or a response is written, each step must make progress
//     within io_timeout;
//   - a request header may hold at most header_limit bytes. Bodies are not capped:
//     they are streamed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "src/chain/handler.h"
#include "src/console/console.h"
#include "src/net/connection_set.h"

namespace ruelle::net {

struct session_limits {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  std::size_t header_limit = 64 * 1024;
};

// What every connection of a server shares. The chain, the console and the set must
// outlive the server's connections.
struct session_context {
  const chain::handler& chain;
  console::console& out;
  session_limits limits;
  connection_set& connections;
  // The event loop's own executor, on which every connection's socket runs: work posted
  // through it costs far less than through a socket's type-erased executor.
  boost::asio::io_context::executor_type loop;
};

// Serves the connection until it closes, as a member of `context.connections`: once they
// are stopping, the session takes no further request, and answers the one in progress
// with "connection: close". Returns at once; the work runs on the socket's executor, and
// a failure that escapes a request is reported to the console as an asynchronous error.
void start_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<const session_context> context);

// Ends the sessions of the calling thread that wait, parked, for a connection to serve.
// They count as the event loop's work, so that the loop runs until they are ended: a
// stopping server ends them once its connections are gone, before its loop stops. Call
// it on the event loop's thread.
void end_waiting_sessions();

}  // namespace ruelle::net
