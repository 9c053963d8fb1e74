// The waits of a connection that hold no coroutine: for a request's header (the next one,
// or the rest of one that arrives in pieces), and for the socket to take more of a file
// answer. Each holds the connection, one pending socket operation with a plain handler,
// and its own few bytes: far less than a suspended session coroutine, so that clients
// that wait, send slowly or read slowly cost little each. Used on the event loop's thread.
#pragma once

#include <memory>

#include "src/net/connection.h"
#include "src/net/file_send.h"

namespace ruelle::net {

struct session_context;

// Waits for the next request's header (or the connection's end), then serves it in a
// session (serve_in_session). A header that arrives in pieces waits so too, piece after
// piece, until its end has arrived: the HTTP parser reads none of it before, so nothing
// is lost by waiting without it. The header deadline already set keeps running.
// REQUIRES: the connection awaits a header (connection_set::await_request).
void wait_for_request(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context);

// Starts the wait for the connection's next request (its first, for a new one): its
// header deadline from now, then a session for what the buffer already holds, or
// wait_for_request. REQUIRES: the connection is in its set, not in a socket step.
void await_next_request(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context);

// Sends the rest of a file answer as the socket takes it, each wait under the step
// deadline; then, when `keep_alive` and the server goes on, waits for the next request,
// otherwise ends the connection. A file that cannot be read to the end is reported to the
// console as an asynchronous error and ends the connection.
// REQUIRES: the connection is in the chain (its answer's head has left).
void send_file_tail(std::shared_ptr<connection> conn, file_tail tail, bool keep_alive,
                    std::shared_ptr<const session_context> context);

// Serves a connection whose buffer may hold a whole header in a session coroutine: a
// parked one, or a new one (session.cpp).
void serve_in_session(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context);

}  // namespace ruelle::net
