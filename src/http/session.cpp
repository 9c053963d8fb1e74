#include "src/http/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>
#include <optional>

#include "src/http/after_response.h"
#include "src/http/console_format.h"
#include "src/http/header_reader.h"
#include "src/http/request_body.h"
#include "src/http/request_forming.h"
#include "src/http/request_framing.h"
#include "src/http/response_writer.h"

namespace ruelle::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

response bad_request() { return response(400, {{"content-type", "text/plain"}}, text_body{"Bad Request"}); }

// True for the HTTP parser's verdicts on the bytes it was sent (a bad method, header or
// chunk), false for a connection that closed, timed out or failed.
bool is_malformed_request(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Every Transfer-Encoding field of the request joined with ",".
std::optional<std::string> transfer_encoding_of(const request_parser::value_type& msg) {
  std::optional<std::string> joined;
  auto [field, end] = msg.equal_range(bhttp::field::transfer_encoding);
  for (; field != end; ++field) {
    if (joined) joined->push_back(',');
    else joined.emplace();
    joined->append(field->value());
  }
  return joined;
}

std::string local_authority(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.local_endpoint(ec);
  if (ec) return "0.0.0.0:0";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Keeps a connection in the server's set for as long as its session runs.
class membership {
 public:
  membership(connection_set& set, std::shared_ptr<connection> conn) : set_(set), handle_(set.add(std::move(conn))) {}
  ~membership() { set_.remove(handle_); }
  membership(const membership&) = delete;
  membership& operator=(const membership&) = delete;

 private:
  connection_set& set_;
  connection_set::handle handle_;
};

// The answer to one request whose header has been read: the handling chain's response,
// 400 for a method or URL that cannot be used, 500 for a failure. Failures are reported
// on the console.
asio::awaitable<response> answer(const request_parser::value_type& msg, const std::string& authority,
                                 unsigned version, parser_body& body, const handler& chain, console& out,
                                 std::optional<std::string>& accept_encoding) {
  raw_request raw;
  raw.method = msg.method_string();
  raw.target = msg.target();
  raw.version = version;
  raw.local_authority = authority;
  raw.headers.reserve(16);
  for (const auto& field : msg) raw.headers.emplace_back(field.name_string(), field.value());

  std::optional<request> req;
  try {
    req.emplace(request_from(raw));
  } catch (const bad_request_error& e) {
    out.report(request_failure_message(e.what()), std::current_exception());
    co_return bad_request();
  } catch (...) {
    const failure f = caught_failure();
    out.report(request_failure_message(f.text), f.exception);
    co_return internal_error_response();
  }

  accept_encoding = req->header("accept-encoding");
  req->body = &body;
  outcome result = co_await run_handler(chain, *req);
  if (!result.failed()) co_return std::move(result.answer());
  // The logging step has already added the stretch that resumed with the failure; the
  // report shows the same block as the entry.
  const failure& fault = result.fault();
  out.report(handler_failure_message(req->method, req->path_and_query(), fault.text), fault.exception);
  co_return internal_error_response();
}

// Reads and drops what is left of a body no handler read, up to drain_limit. True when
// the body ended, so that the next request can follow.
asio::awaitable<bool> drain(parser_body& body, const request_parser& parser) {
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

}  // namespace

asio::awaitable<void> run_session(tcp::socket socket, const handler& chain, console& out, session_limits limits,
                                  connection_set& connections) {
  const auto conn = std::make_shared<connection>(std::move(socket));
  const membership member(connections, conn);
  conn->recheck = std::min(limits.header_timeout, limits.io_timeout);
  beast::error_code ignored;
  conn->socket.set_option(tcp::no_delay(true), ignored);
  asio::co_spawn(conn->socket.get_executor(), watchdog(conn), asio::detached);
  const std::string authority = local_authority(conn->socket);
  response_writer writer(*conn, limits.io_timeout, out);
  beast::flat_buffer buffer;  // the bytes read ahead of the parser
  header_reader headers(conn->socket, buffer);
  std::string piece;          // the request body piece being read

  while (!connections.stopping() && conn->socket.is_open()) {
    request_parser parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(boost::none);

    conn->waiting_for_request = true;
    conn->arm(limits.header_timeout);
    const beast::error_code ec = co_await headers.read(parser);
    conn->deadline.reset();
    conn->waiting_for_request = false;
    const auto& msg = parser.get();
    request_facts facts;
    facts.version = msg.version() == 10 ? 10 : 11;
    // A request the HTTP parser cannot read, or whose body could be delimited in two ways,
    // gets a plain 400 and the connection closes; a closed or timed-out connection just ends.
    if (ec || !has_unambiguous_framing(facts.version, transfer_encoding_of(msg))) {
      if (!ec || is_malformed_request(ec)) {
        response refusal = bad_request();
        co_await writer.write(refusal, {11, false, false, std::nullopt});
        co_await writer.linger_close();
      }
      break;
    }
    facts.is_head = msg.method() == bhttp::verb::head;

    const auto expect = msg.find(bhttp::field::expect);
    const bool expects_continue = facts.version == 11 && expect != msg.end() && is_100_continue(expect->value());
    parser_body body(*conn, buffer, parser, piece, limits.io_timeout, expects_continue);
    response res = co_await answer(msg, authority, facts.version, body, chain, out, facts.accept_encoding);

    exchange_facts exchange;
    exchange.keep_alive = parser.keep_alive() && !connections.stopping();
    exchange.body_unread = !parser.is_done();
    exchange.body_touched = body.touched();
    exchange.waits_for_continue = body.waits_for_continue();
    if (const auto remaining = parser.content_length_remaining()) exchange.body_remaining = *remaining;
    const after_response next = decide_after_response(exchange);
    facts.keep_alive = next == after_response::keep || next == after_response::drain;
    if (!co_await writer.write(res, facts)) break;
    if (next == after_response::keep) continue;
    if (next == after_response::drain && co_await drain(body, parser)) continue;
    if (next == after_response::close) {
      conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
      break;
    }
    co_await writer.linger_close();
    break;
  }
  conn->close();
}

}  // namespace ruelle::http
