#include "src/net/session_answer.h"

#include <exception>
#include <optional>
#include <string>

#include "src/console/console_format.h"
#include "src/http/request_forming.h"

namespace ruelle::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string local_authority(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.local_endpoint(ec);
  if (ec) return "0.0.0.0:0";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

pending start_answer(const tcp::socket& socket, body_source& body, const session_context& context,
                     request_storage& storage) {
  raw_request& raw = storage.head.raw;
  request& req = storage.req;
  console& out = context.out;
  // The listener's address stands in for a missing Host.
  const std::string authority = storage.head.has_host ? std::string() : local_authority(socket);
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
  req.body = &body;
  // A failure the chain throws instead of handing back is taken alike.
  try {
    return context.chain(req);
  } catch (...) {
    return outcome(caught_failure());
  }
}

asio::awaitable<outcome> settle_later(pending work) {
  std::optional<outcome> result;
  try {
    result.emplace(co_await work.later());
  } catch (...) {
    result.emplace(caught_failure());
  }
  co_return std::move(*result);
}

response settled_answer(outcome& result, console& out, const request& req) {
  if (!result.failed()) return std::move(result.answer());
  // The logging step has already added the stretch that resumed with the failure; the
  // report shows the same block as the entry.
  const failure& fault = result.fault();
  out.report(handler_failure_message(req.method, req.path_and_query(), fault.text), fault.exception);
  return internal_error_response();
}

response bad_request() { return response(400, {{"content-type", "text/plain"}}, text_body{"Bad Request"}); }


}  // namespace ruelle::http
