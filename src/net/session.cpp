#include "src/net/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <memory>
#include <optional>
#include <tuple>

#include "src/console/console_format.h"
#include "src/http/after_response.h"
#include "src/http/request_framing.h"
#include "src/net/connection_waits.h"
#include "src/net/kept_block_allocator.h"
#include "src/net/request_body.h"
#include "src/net/response_writer.h"
#include "src/net/session_answer.h"
#include "src/net/session_parking.h"
#include "src/trace/failure_trace.h"

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// True for the HTTP parser's verdicts on the bytes it was sent (a bad method, header or
// chunk), false for a connection that closed, timed out or failed.
bool is_malformed_request(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Reads and drops what is left of a body no handler read, up to drain_limit. True when
// the body ended, so that the next request can follow.
asio::awaitable<bool> drain(parser_body& body, const http::request_reader& parser) {
  try {
    for (std::uint64_t budget = http::drain_limit; budget > 0;) {
      auto piece = co_await body.read_some();
      if (piece.empty()) break;
      budget -= std::min<std::uint64_t>(budget, piece.size());
    }
  } catch (const std::exception&) {
    // A body cut short or too slow ends the connection; its response is out.
  }
  co_return parser.is_done();
}

// The connection a session serves. It ends when the session lets it go (closed and
// taken out of the server's set), unless it was handed on to wait for its next request.
class served_connection {
 public:
  served_connection(std::shared_ptr<connection> conn, connection_set& connections) {
    serve(std::move(conn), connections);
  }
  ~served_connection() { end(); }
  served_connection(const served_connection&) = delete;
  served_connection& operator=(const served_connection&) = delete;

  connection& operator*() const noexcept { return *conn_; }
  connection* operator->() const noexcept { return conn_.get(); }

  void serve(std::shared_ptr<connection> conn, connection_set& connections) {
    conn_ = std::move(conn);
    connections_ = &connections;
    served_ = 0;
  }
  // True while there is a connection whose requests the session is to serve: once the
  // server stops, only a connection's first (see connection::fresh).
  bool serving() const noexcept {
    return conn_ && conn_->socket.is_open() && (!connections_->stopping() || conn_->fresh());
  }
  // Counts a request; true when the client has had its turn, so the other connections
  // get theirs: one that keeps the socket full must not hold the event loop.
  bool turn_is_over() noexcept { return ++served_ % fair_turns == 0; }
  // Lets the connection go without ending it: it is handed on to wait elsewhere.
  std::shared_ptr<connection> release() noexcept { return std::move(conn_); }
  bool handed_on() const noexcept { return !conn_; }
  void end() {
    if (!conn_) return;
    conn_->close();
    connections_->remove(*conn_);
    conn_.reset();
  }

 private:
  static constexpr unsigned fair_turns = 16;
  std::shared_ptr<connection> conn_;
  connection_set* connections_ = nullptr;
  unsigned served_ = 0;
};

// Reads the request's header from what the buffer holds and what the socket has now,
// without waiting: error::would_block when the header is not all there yet.
beast::error_code read_header_now(connection& conn, http::request_reader& parser, const session_limits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
  parser.body_limit(boost::none);
  beast::error_code ec;
  bhttp::read_header(conn.socket, conn.buffer, parser, ec);
  return ec;
}

// True for a header read whole, whose body is delimited one way only.
bool is_usable(const beast::error_code& ec, const http::request_head& head) {
  return !ec && http::has_unambiguous_framing(head.raw.version, head.transfer_encoding);
}

// Ends the connection of a request that is not usable: one the HTTP parser cannot read,
// or whose body could be delimited in two ways, gets a plain 400 first; a connection that
// closed or timed out just ends.
asio::awaitable<void> refuse(served_connection& conn, response_writer& writer, const beast::error_code& ec) {
  if (!ec || is_malformed_request(ec)) {
    http::response refusal = bad_request();
    co_await writer.write(refusal, {11, false, false});
    co_await writer.linger_close();
  }
  conn.end();
}

bool expects_continue(const http::request_head& head) {
  return head.raw.version == 11 && head.expect && is_100_continue(*head.expect);
}

http::exchange_facts exchange_of(const http::request_reader& parser, const parser_body& body, bool stopping) {
  http::exchange_facts exchange;
  exchange.keep_alive = parser.keep_alive() && !stopping;
  exchange.body_unread = !parser.is_done();
  exchange.body_touched = body.touched();
  exchange.waits_for_continue = body.waits_for_continue();
  if (const auto remaining = parser.content_length_remaining()) exchange.body_remaining = *remaining;
  return exchange;
}

// After a response that left the body unread (drain or linger): the connection goes on
// when the body was read to its end within drain_limit, so the next request can follow;
// otherwise the writer lingers, and the connection ends.
asio::awaitable<void> settle_unread_body(served_connection& conn, http::after_response next, parser_body& body,
                                         const http::request_reader& parser, response_writer& writer) {
  // Each co_await is a statement of its own: GCC 12 miscompiles one on the right of a &&
  // in a coroutine (it resumed past the frame's end).
  bool drained = false;
  if (next == http::after_response::drain) drained = co_await drain(body, parser);
  if (drained) co_return;
  co_await writer.linger_close();
  conn.end();
}

// A session waits parked only while the server goes on and the list has room.
bool may_park(const connection_set& connections) {
  return !connections.stopping() && parked_sessions::here().has_room();
}

// The start of each request: the connection awaits its header, and when its buffer holds
// some of it (a header that came whole through wait_for_request, or a request sent
// before the answer to the last), the session reads it; otherwise the connection waits
// for it without the session, whose receive is the first read tried (see
// wait_for_request), and this returns false.
bool holds_header(served_connection& conn, const std::shared_ptr<const session_context>& context) {
  context->connections.await_request(*conn, context->limits.header_timeout);
  if (conn->buffer.size() != 0) return true;
  wait_for_request(conn.release(), context);
  return false;
}

// Reads the header the buffer holds, and what the socket has of it now, into `parser`,
// setting `ec` to the parser's verdict; the connection is then in the chain. False when
// the header is not whole yet: the connection waits for the rest without the session.
bool read_held_header(served_connection& conn, http::request_reader& parser,
                      const std::shared_ptr<const session_context>& context, beast::error_code& ec) {
  ec = read_header_now(*conn, parser, context->limits);
  if (ec == asio::error::would_block) {
    context->connections.header_in_pieces(*conn);
    wait_for_request(conn.release(), context);
    return false;
  }
  context->connections.header_arrived(*conn);
  return true;
}

// Starts writing the answer: what the socket takes now leaves at once, as
// response_writer::start says (true, false, or nullopt when finish() must send the rest).
// When only a file's rest is left and nothing follows on the connection but the next
// request or the end, that rest goes to send_file_tail with the connection, and this
// returns nullopt with no connection left to serve.
std::optional<bool> start_writing(served_connection& conn, response_writer& writer, http::response& res,
                                  const request_facts& facts, http::after_response next,
                                  const std::shared_ptr<const session_context>& context) {
  if (facts.keep_alive) conn->send_promptly();
  const std::optional<bool> sent = writer.start(res, facts);
  if (sent || (next != http::after_response::keep && next != http::after_response::close)) return sent;
  if (std::optional<file_tail> tail = writer.take_file_tail(res))
    send_file_tail(conn.release(), std::move(*tail), next == http::after_response::keep, context);
  return std::nullopt;
}

// Serves connections one after the other: the one it starts with, then, each time the
// one it serves goes idle or ends, the next connection handed to it while it waits among
// the parked sessions. A session waits parked also while no connection is open, so that
// a server whose clients come and go (a request on each connection) does not make every
// session anew. On each connection it serves the requests its buffer holds, and hands the
// connection on to wait_for_request once nothing of the next one is left in it. It is
// one coroutine with one loop, so that neither a connection nor a request costs a
// coroutine frame: only the rare waits (a header in pieces, a refusal, a body left
// unread) and the chain's or the writer's own work are coroutines of their own.
asio::awaitable<void> session(std::shared_ptr<connection> first, std::shared_ptr<const session_context> context) {
  request_storage storage;
  served_connection conn(std::move(first), context->connections);
  for (;;) {
    if (!conn.serving()) {
      conn.end();  // a connection that ended is let go before the session waits
      if (!may_park(context->connections)) co_return;
      storage.shed_if_large();
      std::tie(first, context) = co_await parked_sessions::wait();
      conn.serve(std::move(first), context->connections);
      continue;
    }
    if (conn.turn_is_over()) co_await asio::post(conn->socket.get_executor(), asio::use_awaitable);
    const session_limits& limits = context->limits;
    if (!holds_header(conn, context)) continue;
    http::request_reader parser(storage.head);
    beast::error_code ec;
    if (!read_held_header(conn, parser, context, ec)) continue;
    response_writer writer(*conn, limits.io_timeout, context->out);
    if (!is_usable(ec, storage.head)) {
      co_await refuse(conn, writer, ec);
      continue;
    }
    std::string piece;  // the request body piece being read
    parser_body body(*conn, conn->buffer, parser, piece, limits.io_timeout, expects_continue(storage.head));
    // Most answers are known at once; only work the chain hands back is awaited.
    chain::pending started = start_answer(conn->socket, body, *context, storage);
    if (!started.ready()) started = co_await await_outcome(std::move(started));
    http::response res = answer_for(started.now());
    const http::after_response next =
        decide_after_response(exchange_of(parser, body, context->connections.stopping()));
    const request_facts facts{storage.head.raw.version, keeps_connection(next),
                              parser.verb() == bhttp::verb::head};
    // Most answers leave at once; only what the socket leaves is awaited, and the rest of
    // a file is sent without the session, which goes on to serve another connection.
    std::optional<bool> sent = start_writing(conn, writer, res, facts, next, context);
    if (conn.handed_on()) continue;
    if (!sent) sent = co_await writer.finish(res);
    // An answer cut short ends the connection as a close does: the end follows what was
    // sent, with no shutdown first.
    const http::after_response then = *sent ? next : http::after_response::close;
    if (then == http::after_response::close)
      conn.end();
    else if (then != http::after_response::keep)
      co_await settle_unread_body(conn, then, body, parser, writer);
  }
}

}  // namespace

void serve_in_session(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  if (parked_sessions::here().resume(conn, context)) return;
  const auto executor = conn->socket.get_executor();
  console::console& out = context->out;
  asio::co_spawn(executor, session(std::move(conn), std::move(context)),
                 [&out](const std::exception_ptr& failure) {
                   if (!failure) return;
                   trace::note_async_resume(failure);
                   out.report(console::asynchronous_failure_message(chain::failure_text(failure)), failure);
                 });
}

void end_waiting_sessions() { parked_sessions::here().end_all(); }

void start_session(tcp::socket socket, std::shared_ptr<const session_context> context) {
  // Clients that come and go reuse the memory of the connections that ended.
  auto conn = std::allocate_shared<connection>(kept_block_allocator<connection>(), std::move(socket));
  context->connections.add(*conn);
  beast::error_code ignored;
  // Reads are tried at once and come back empty rather than block; waits are explicit.
  conn->socket.non_blocking(true, ignored);
  // A new connection waits for its first request as an idle one waits for its next: it
  // goes to a parked session, or a new one, once its header arrives. Its header deadline
  // starts now.
  await_next_request(std::move(conn), std::move(context));
}

}  // namespace ruelle::net
