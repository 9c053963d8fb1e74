#include "src/chain/handler.h"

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

failure caught_failure() {
  std::exception_ptr exception = std::current_exception();
  std::string text = failure_text(exception);
  return {std::move(exception), std::move(text)};
}

int outcome::status() const {
  if (const auto* fixed = std::get_if<const response*>(&value_)) return (*fixed)->status();
  return std::get<response>(value_).status();
}

response& outcome::answer() {
  if (const auto* fixed = std::get_if<const response*>(&value_)) value_ = response(**fixed);
  return std::get<response>(value_);
}

}  // namespace ruelle::http
