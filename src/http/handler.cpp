/*
 * Runs a handler so that whatever it throws becomes an outcome.
 */
#include "src/http/handler.h"

namespace ruelle::http {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// REQUIRES: called inside a catch block; otherwise the exception is null and must not be rethrown.
failure caught_failure() {
  std::exception_ptr exception = std::current_exception();
  // The text is taken before the exception is moved away.
  std::string text = failure_text(exception);
  return {std::move(exception), std::move(text)};
}

boost::asio::awaitable<outcome> run_handler(const handler& h, const request& req) {
  try {
    co_return co_await h(req);
  } catch (...) {
    co_return caught_failure();
  }
}

}  // namespace ruelle::http
