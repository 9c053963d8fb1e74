/*
 * Scans the routes in their given order, so the earlier of two equal entries wins; a miss refers
 * to one shared response.
 */
#include "src/chain/router.h"

namespace ruelle::chain {
namespace {

bool method_matches(std::string_view route_method, std::string_view method) {
  if (route_method.size() != method.size()) return false;
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    // Only the request's side is raised: "get" matches a route stored as "GET".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != route_method[i]) return false;
  }
  return true;
}

}  // namespace

const http::response& route_not_found() {
  // Static because outcome::fixed keeps just its address.
  static const http::response instance(404, {}, http::text_body{"Route not found"});
  return instance;
}

handler route_table(std::vector<route> routes) {
  return [routes = std::move(routes)](const http::request& req) -> pending {
    for (const auto& r : routes)
      if (method_matches(r.method, req.method) && r.path == req.url.path) return r.target(req);
    return outcome::fixed(route_not_found());
  };
}

}  // namespace ruelle::chain
