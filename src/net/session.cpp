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
#include <vector>

#include "src/console/console_format.h"
#include "src/http/after_response.h"
#include "src/http/request_forming.h"
#include "src/http/request_framing.h"
#include "src/net/kept_block_allocator.h"
#include "src/net/request_body.h"
#include "src/net/response_writer.h"
#include "src/trace/failure_trace.h"

namespace ruelle::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

response bad_request() { return response(400, {{"content-type", "text/plain"}}, text_body{"Bad Request"}); }

// True for the HTTP parser's verdicts on the bytes it was sent (a bad method, header or
// chunk), false for a connection that closed, timed out or failed.
bool is_malformed_request(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::string local_authority(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.local_endpoint(ec);
  if (ec) return "0.0.0.0:0";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// What a session reads and forms each request into, used again for its next request so
// that the lists and strings of a usual request are allocated once, not per request: the
// header as read, and the Request.
struct request_storage {
  request_head head;
  request req;
  std::string accept_encoding;  // where a repeated Accept-Encoding is joined

  // Lets go of storage grown past a usual request's, so that a session waiting among the
  // parked ones does not keep what one very large header made it take.
  void shed_if_large() {
    constexpr std::size_t usual_text = 8 * 1024, usual_fields = 64;
    if (head.line.capacity() <= usual_text && head.raw.headers.text_capacity() <= usual_text &&
        head.raw.headers.field_capacity() <= usual_fields && req.headers.text_capacity() <= usual_text &&
        req.headers.field_capacity() <= usual_fields && accept_encoding.capacity() <= usual_text)
      return;
    *this = request_storage{};
  }
};

// Forms the Request and hands it to the handling chain: what the chain gives back, or at
// once 400 for a method or URL that cannot be used and the failure of anything else that
// fails. Failures to form the Request are reported on the console.
pending start_answer(const std::string& authority, parser_body& body, const handler& chain, console& out,
                     request_storage& storage, request_facts& facts) {
  raw_request& raw = storage.head.raw;
  request& req = storage.req;
  raw.local_authority = authority;
  try {
    form_request(req, raw);
  } catch (const bad_request_error& e) {
    out.report(request_failure_message(e.what()), std::current_exception());
    return outcome(bad_request());
  } catch (...) {
    const failure f = caught_failure();
    out.report(request_failure_message(f.text), f.exception);
    return outcome(internal_error_response());
  }
  facts.accept_encoding = req.header("accept-encoding", storage.accept_encoding);
  req.body = &body;
  // A failure the chain throws instead of handing back is taken alike.
  try {
    return chain(req);
  } catch (...) {
    return outcome(caught_failure());
  }
}

// Awaits the chain's work, taking a failure it throws as its outcome.
asio::awaitable<outcome> settle_later(pending work) {
  std::optional<outcome> result;
  try {
    result.emplace(co_await work.later());
  } catch (...) {
    result.emplace(caught_failure());
  }
  co_return std::move(*result);
}

// The response to send for the chain's outcome: its answer, or 500 for a failure, which
// is reported on the console.
response settled_answer(outcome& result, console& out, const request& req) {
  if (!result.failed()) return std::move(result.answer());
  // The logging step has already added the stretch that resumed with the failure; the
  // report shows the same block as the entry.
  const failure& fault = result.fault();
  out.report(handler_failure_message(req.method, req.path_and_query(), fault.text), fault.exception);
  return internal_error_response();
}

// Reads and drops what is left of a body no handler read, up to drain_limit. True when
// the body ended, so that the next request can follow.
asio::awaitable<bool> drain(parser_body& body, const request_reader& parser) {
  try {
    for (std::uint64_t budget = drain_limit; budget > 0;) {
      auto piece = co_await body.read_some();
      if (piece.empty()) break;
      budget -= std::min<std::uint64_t>(budget, piece.size());
    }
  } catch (const std::exception&) {
    // A body cut short or too slow ends the connection; its response is out.
  }
  co_return parser.is_done();
}

// Session coroutines that served their connection until it went idle wait here, one
// list per thread (the event loop's), for the next connection whose request has begun to
// arrive: resuming one costs far less than starting a coroutine. At most max_parked wait,
// and none once no connection is left, so that an event loop with nothing to serve runs
// out of work and a stopping server ends.
class parked_sessions {
 public:
  // What a waiting session is resumed with: the next connection to serve.
  using signature = void(std::shared_ptr<connection>, std::shared_ptr<const session_context>);
  // The waiting coroutine's own completion handler, kept as it is (no type erasure, so
  // parking allocates nothing): calling it resumes the session with the connection.
  using resumption = asio::async_result<asio::use_awaitable_t<>, signature>::handler_type;
  static constexpr std::size_t max_parked = 16;

  static parked_sessions& here() {
    thread_local parked_sessions list;
    return list;
  }

  bool has_room() const noexcept { return waiting_.size() < max_parked; }
  void park(resumption r) { waiting_.push_back(std::move(r)); }
  // Hands the connection to a waiting session; false when none waits.
  bool resume(std::shared_ptr<connection>& conn, std::shared_ptr<const session_context>& context) {
    if (waiting_.empty()) return false;
    resumption next = std::move(waiting_.back());
    waiting_.pop_back();
    std::move(next)(std::move(conn), std::move(context));
    return true;
  }
  // Ends the waiting sessions: their coroutines are destroyed without resuming (through
  // the event loop, as asio unwinds a coroutine stack).
  void release() { std::vector<resumption>().swap(waiting_); }

 private:
  std::vector<resumption> waiting_;
};

// Ends the connection when its session returns or fails without handing it on to a
// wait for the next request: closes it and takes it out of the server's set.
class session_end {
 public:
  session_end(connection& conn, connection_set& connections) : conn_(conn), connections_(connections) {}
  ~session_end() {
    if (handed_on_) return;
    conn_.close();
    connections_.remove(conn_);
  }
  session_end(const session_end&) = delete;
  session_end& operator=(const session_end&) = delete;

  void hand_on() { handed_on_ = true; }

 private:
  connection& conn_;
  connection_set& connections_;
  bool handed_on_ = false;
};

void spawn_session(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context);

// Waits for the next request's first bytes (or the connection's end), holding only this
// pending receive with a plain handler, far smaller than a suspended coroutine, and a
// small read buffer; then serves them in a waiting session coroutine, or a new one when
// none waits. The header deadline already set keeps running.
// REQUIRES: the buffer holds no bytes.
//
// The receive reads into the buffer, rather than waiting for readiness, because asio
// registers a socket again with epoll (epoll_ctl) for each readiness wait, and queues a
// receive without that.
void wait_for_request(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  auto& socket = conn->socket;
  const auto room = conn->idle_read_room();
  socket.async_receive(room, [conn = std::move(conn), context = std::move(context)](const beast::error_code& ec,
                                                                                    std::size_t n) mutable {
    conn->buffer.commit(n);
    if (!ec) {
      if (!parked_sessions::here().resume(conn, context)) spawn_session(std::move(conn), std::move(context));
      return;
    }
    conn->close();
    context->connections.remove(*conn);
  });
}

// Serves connections one after the other: the one it starts with, then, each time the
// one it serves goes idle or ends, the next connection handed to it while it waits among
// the parked sessions (when there is room, and the server is not stopping). A session
// waits parked also while no connection is open, so that a server whose clients come and
// go (a request on each connection) does not make every session anew.
//
// On each connection it serves the requests its buffer holds, and hands the connection
// on to wait_for_request once nothing of the next one is left in it. Both loops are in
// this one coroutine, so that a connection costs no coroutine frame.
asio::awaitable<void> session(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  request_storage storage;
  for (;;) {
    const auto kept = context;  // the set of connections outlives the session's last one
    {
      session_end end(*conn, context->connections);
      const session_limits& limits = context->limits;
      connection_set& connections = context->connections;
      response_writer writer(*conn, limits.io_timeout, context->out);

      // A client that keeps the socket full must not hold the event loop: after this many
      // requests served in a row, the other connections get their turn.
      constexpr unsigned fair_turns = 16;
      unsigned served = 0;
      while (!connections.stopping() && conn->socket.is_open()) {
        if (++served % fair_turns == 0) co_await asio::post(conn->socket.get_executor(), asio::use_awaitable);
        // The header must arrive whole within header_timeout of the wait starting, also
        // across a wait for its first bytes.
        if (!conn->waiting_for_request) {
          conn->waiting_for_request = true;
          conn->arm(limits.header_timeout);
        }
        // With nothing of the next request read, the connection waits for it without the
        // session. The receive it waits with tries a read at once, so the session tries
        // none: a client that waits for each answer has sent nothing yet, and a read that
        // finds nothing is a system call for nothing.
        if (conn->buffer.size() == 0) {
          end.hand_on();
          wait_for_request(std::move(conn), std::move(context));
          break;
        }
        request_reader parser(storage.head);
        parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
        parser.body_limit(boost::none);
        beast::error_code ec;
        bhttp::read_header(conn->socket, conn->buffer, parser, ec);
        while (ec == asio::error::would_block) {
          std::tie(ec) = co_await conn->socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
          if (!ec) bhttp::read_header(conn->socket, conn->buffer, parser, ec);
        }
        conn->deadline.reset();
        conn->waiting_for_request = false;
        raw_request& raw = storage.head.raw;
        request_facts facts;
        // A request the HTTP parser cannot read, or whose body could be delimited in two ways,
        // gets a plain 400 and the connection closes; a closed or timed-out connection just ends.
        if (ec || !has_unambiguous_framing(raw.version, storage.head.transfer_encoding)) {
          if (!ec || is_malformed_request(ec)) {
            response refusal = bad_request();
            co_await writer.write(refusal, {11, false, false, std::nullopt});
            co_await writer.linger_close();
          }
          break;
        }
        facts.version = raw.version;
        facts.is_head = parser.verb() == bhttp::verb::head;

        const auto& expect = storage.head.expect;
        const bool expects_continue = facts.version == 11 && expect && is_100_continue(*expect);
        std::string piece;  // the request body piece being read
        parser_body body(*conn, conn->buffer, parser, piece, limits.io_timeout, expects_continue);
        // The listener's address stands in for a missing Host.
        const std::string authority = storage.head.has_host ? std::string() : local_authority(conn->socket);
        // Most answers are known at once; only work the chain hands back is awaited.
        pending started = start_answer(authority, body, context->chain, context->out, storage, facts);
        if (!started.ready()) started = co_await settle_later(std::move(started));
        response res = settled_answer(started.now(), context->out, storage.req);

        exchange_facts exchange;
        exchange.keep_alive = parser.keep_alive() && !connections.stopping();
        exchange.body_unread = !parser.is_done();
        exchange.body_touched = body.touched();
        exchange.waits_for_continue = body.waits_for_continue();
        if (const auto remaining = parser.content_length_remaining()) exchange.body_remaining = *remaining;
        const after_response next = decide_after_response(exchange);
        facts.keep_alive = next == after_response::keep || next == after_response::drain;
        if (facts.keep_alive) conn->send_promptly();
        // Most answers leave at once; only what the socket leaves is awaited.
        std::optional<bool> sent = writer.start(res, facts);
        if (!sent) sent = co_await writer.finish(res);
        if (!*sent) break;
        if (next == after_response::keep) continue;
        if (next == after_response::drain && co_await drain(body, parser)) continue;
        // Closing sends the end after the answer: no shutdown first.
        if (next == after_response::close) break;
        co_await writer.linger_close();
        break;
      }
    }
    conn.reset();  // a connection that ended is let go before the session waits
    if (kept->connections.stopping() || !parked_sessions::here().has_room()) co_return;
    storage.shed_if_large();
    std::tie(conn, context) = co_await asio::async_initiate<const asio::use_awaitable_t<>&, parked_sessions::signature>(
        [](parked_sessions::resumption resume) { parked_sessions::here().park(std::move(resume)); },
        asio::use_awaitable);
  }
}

void spawn_session(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  const auto executor = conn->socket.get_executor();
  console& out = context->out;
  asio::co_spawn(executor, session(std::move(conn), std::move(context)), [&out](std::exception_ptr failure) {
    if (!failure) return;
    trace::note_async_resume(failure);
    out.report(asynchronous_failure_message(failure_text(failure)), failure);
  });
}

}  // namespace

void end_waiting_sessions() { parked_sessions::here().release(); }

void start_session(tcp::socket socket, std::shared_ptr<const session_context> context) {
  // Clients that come and go reuse the memory of the connections that ended.
  auto conn = std::allocate_shared<connection>(kept_block_allocator<connection>(), std::move(socket));
  context->connections.add(*conn);
  beast::error_code ignored;
  // Reads are tried at once and come back empty rather than block; waits are explicit.
  conn->socket.non_blocking(true, ignored);
  // A new connection waits for its first request as an idle one waits for its next: it
  // goes to a parked session, or a new one, once its bytes arrive. Its header deadline
  // starts now.
  conn->waiting_for_request = true;
  conn->arm(context->limits.header_timeout);
  wait_for_request(std::move(conn), std::move(context));
}

}  // namespace ruelle::http
