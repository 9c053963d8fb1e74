/*
 * Turns a parsed header into a Request, runs the chain on it and maps the outcome to a response.
 * start_answer catches what forming the Request throws and returns an outcome for it, so the
 * caller handles early refusals and chain results alike; answer_for then unpacks either.
 */
#include "src/net/session_answer.h"

#include <exception>
#include <optional>
#include <string>

#include "src/console/console_format.h"
#include "src/http/request_forming.h"

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string local_authority(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.local_endpoint(ec);
  // A failed lookup does not stop the request: a fixed placeholder is used.
  if (ec) return "0.0.0.0:0";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

chain::pending start_answer(const tcp::socket& socket, http::body_source& body, const session_context& context,
                            request_storage& storage) {
  http::raw_request& raw = storage.head.raw;
  http::request& req = storage.req;
  console::console& out = context.out;
  // The listener's address stands in for a missing Host.
  const std::string authority = storage.head.has_host ? std::string() : local_authority(socket);
  raw.local_authority = authority;
  try {
    form_request(req, raw);
  } catch (const http::bad_request_error& e) {
    out.report(console::request_failure_message(e.what()), std::current_exception());
    return chain::outcome(bad_request());
  } catch (...) {
    const chain::failure f = chain::caught_failure();
    out.report(console::request_failure_message(f.text), f.exception);
    return chain::outcome(http::internal_error_response());
  }
  // Set for each request, since the storage is reused and would still point at the previous body.
  req.body = &body;
  return run_handler(context.chain, req);
}

http::response answer_for(chain::outcome& result) {
  // Moves the answer out, so a result is good for one call.
  if (!result.failed()) return std::move(result.answer());
  return http::internal_error_response();
}

http::response bad_request() {
  return http::response(400, {{"content-type", "text/plain"}}, http::text_body{"Bad Request"});
}

}  // namespace ruelle::net
