// What the request reader gives of a request's header (request_reader.h), before the
// Request is formed from it (request_forming.h).
#pragma once

#include <string_view>

#include "src/http/request_headers.h"

namespace ruelle::http {

struct raw_request {
  std::string_view method;
  std::string_view target;
  unsigned version = 11;
  // The fields as received, names lower-cased; Transfer-Encoding is dropped when forming.
  request_headers headers;
  // The listener's own address and port joined by ":", used when no Host is given. Left
  // to the session, which knows the listener.
  std::string_view local_authority;
};

}  // namespace ruelle::http
