/*
 * Turns thrown failures into outcome values and gives access to an outcome's response. run_handler
 * covers a throw made while the handler is called, await_outcome one from the work it handed back,
 * so a caller needs both, in that order. What is not a std::exception goes through caught_failure.
 */
#include "src/chain/handler.h"

#include <optional>

namespace ruelle::chain {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
}

failure caught_failure() {
  std::exception_ptr exception = std::current_exception();
  // Read before the move below, since failure_text rethrows through this pointer.
  std::string text = failure_text(exception);
  return {std::move(exception), std::move(text)};
}

// Both read the text of a standard exception where they catch it: failure_text would
// raise it once more.
pending run_handler(const handler& h, const http::request& req) {
  try {
    return h(req);
  } catch (const std::exception& e) {
    return outcome(failure{std::current_exception(), e.what()});
  } catch (...) {
    return outcome(caught_failure());
  }
}

boost::asio::awaitable<outcome> await_outcome(pending work) {
  if (work.ready()) co_return std::move(work.now());
  std::optional<outcome> result;
  try {
    result.emplace(co_await work.later());
  } catch (const std::exception& e) {
    result.emplace(failure{std::current_exception(), e.what()});
  } catch (...) {
    result.emplace(caught_failure());
  }
  co_return std::move(*result);
}

int outcome::status() const {
  if (const auto* fixed = std::get_if<const http::response*>(&value_)) return (*fixed)->status();
  return std::get<http::response>(value_).status();
}

http::response& outcome::answer() {
  // A fixed response is shared, so the first call replaces the pointer with a copy the caller may
  // change; later calls return that copy.
  if (const auto* fixed = std::get_if<const http::response*>(&value_)) value_ = http::response(**fixed);
  return std::get<http::response>(value_);
}

}  // namespace ruelle::chain
