/*
 * Chains handlers: the next one runs only when the last answer's status is listed in fall_through.
 */
#include "src/http/cascade.h"

#include <algorithm>

namespace ruelle::http {

handler cascade(std::vector<handler> handlers, std::vector<int> fall_through) {
  return [handlers = std::move(handlers),
          fall_through = std::move(fall_through)](const request& req) -> boost::asio::awaitable<outcome> {
    // REQUIRES: at least one handler, since handlers[0] runs before the size is checked.
    for (std::size_t i = 0;; ++i) {
      outcome result = co_await handlers[i](req);
      const bool last = i + 1 == handlers.size();
      if (last || result.failed() ||
          std::find(fall_through.begin(), fall_through.end(), result.status()) == fall_through.end())
        co_return result;
    }
  };
}

}  // namespace ruelle::http
