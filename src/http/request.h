// The Request every handler receives: formed once by the session (request forming),
// never changed after.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/http/header_list.h"
#include "src/http/request_headers.h"

namespace ruelle::http {

// The request body, freed of any chunked coding, readable once as it arrives.
class body_source {
 public:
  virtual ~body_source() = default;
  // The next piece of the body, or an empty view at its end. The view lives until the
  // next call. Throws std::system_error when the transfer fails. Sends the interim
  // "100 Continue" first when the client asked for it.
  virtual boost::asio::awaitable<std::string_view> read_some() = 0;
};

// The requested URL after RFC 3986 normalisation, in its parts.
struct request_url {
  std::string scheme;  // lower case, e.g. "http"
  std::optional<std::string> userinfo;
  std::string host;                   // as written (normalised), without the port
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::string path;                   // percent-encoded, normalised, starts with "/"
  std::string query;                  // percent-encoded, without "?"; empty when absent or empty
};

class request {
 public:
  std::string method;  // exactly as received
  request_url url;
  std::vector<std::string> segments;  // the path without its leading "/", split at "/", percent-decoded (UTF-8)
  unsigned version = 11;              // 10 or 11
  // Header names lower-cased; repeated headers stay separate entries in arrival order.
  request_headers headers;
  body_source* body = nullptr;  // never null while a handler runs
  // Room a handler may write while it runs, not part of the Request: the session keeps
  // the Request in its request storage from one request to the next, so a path built
  // here allocates nothing once the room has grown. Nobody reads what a handler leaves.
  mutable std::string scratch;

  // The header's values joined with "," (no space), or nullopt when absent.
  // `name` must be lower case.
  std::optional<std::string> header(std::string_view name) const;
  // The same text without a copy: a view of the header's value, or of `joined` when the
  // header occurs more than once (joined_view).
  std::optional<std::string_view> header(std::string_view name, std::string& joined) const;
  // "path" + ("?" + query when the query is not empty), as the console shows it.
  std::string path_and_query() const;
};

}  // namespace ruelle::http
