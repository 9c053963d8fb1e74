// The route table: entries of an upper-case method, a literal path and a handler.
#pragma once

#include <string>
#include <vector>

#include "src/chain/handler.h"

namespace ruelle::chain {

struct route {
  std::string method;  // upper case
  std::string path;    // matched literally and whole against "/" + the relative path
  handler target;
};

// A handler that calls the first route whose method equals the request's method in
// upper case and whose path equals the request's path (case-sensitive, query
// ignored); otherwise answers the route-not-found response (404, "Route not found").
handler route_table(std::vector<route> routes);

// 404, body "Route not found", Content-Length 15 and no other header.
const http::response& route_not_found();

}  // namespace ruelle::chain
