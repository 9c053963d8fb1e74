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

failure caught_failure() {
  std::exception_ptr exception = std::current_exception();
  std::string text = failure_text(exception);
  return {std::move(exception), std::move(text)};
}

}  // namespace ruelle::http
