#include "src/chain/cascade.h"

#include <algorithm>
#include <memory>

namespace ruelle::chain {
namespace {

struct cascade_stages {
  std::vector<handler> handlers;
  std::vector<int> fall_through;

  // True when the outcome of handler i ends the cascade.
  bool is_final(std::size_t i, const outcome& result) const {
    return i + 1 == handlers.size() || result.failed() ||
           std::find(fall_through.begin(), fall_through.end(), result.status()) == fall_through.end();
  }
};

// The rest of the cascade from handler i, whose outcome is `current`, once one of them
// has to wait.
boost::asio::awaitable<outcome> cascade_from(std::shared_ptr<const cascade_stages> stages, std::size_t i,
                                             const http::request& req, pending current) {
  for (;; current = stages->handlers[++i](req)) {
    std::optional<outcome> result;
    if (current.ready())
      result.emplace(std::move(current.now()));
    else
      result.emplace(co_await current.later());
    if (stages->is_final(i, *result)) co_return std::move(*result);
  }
}

}  // namespace

handler cascade(std::vector<handler> handlers, std::vector<int> fall_through) {
  auto stages =
      std::make_shared<const cascade_stages>(cascade_stages{std::move(handlers), std::move(fall_through)});
  return [stages = std::move(stages)](const http::request& req) -> pending {
    // Every road returns `current`, so that it is built in the caller's place.
    pending current = stages->handlers[0](req);
    for (std::size_t i = 0;; current = stages->handlers[++i](req)) {
      if (!current.ready()) {
        current = cascade_from(stages, i, req, std::move(current));
        return current;
      }
      if (stages->is_final(i, current.now())) return current;
    }
  };
}

}  // namespace ruelle::chain
