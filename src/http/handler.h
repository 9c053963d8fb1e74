// Handlers and middleware: the shapes every stage of the handling chain takes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "src/http/request.h"
#include "src/http/response.h"

namespace ruelle::http {

// A function from a Request to a Response that completes later, or throws.
using handler = std::function<boost::asio::awaitable<response>(const request&)>;
using middleware = std::function<handler(handler)>;

}  // namespace ruelle::http
