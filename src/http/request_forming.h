// Turns what the HTTP parser read into a Request: the requested URL (RFC 3986 section
// 6.2.2 normalisation, url_normal_form.h), the decoded path segments, and the header
// list. The common request takes a shortcut past the URL grammar (plain_request.h).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "src/http/raw_request.h"
#include "src/http/request.h"

namespace ruelle::http {

// A request whose method or requested URL is bad: answered 400 "Bad Request".
class bad_request_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Forms the Request into `req` (body left null), writing over all it held: its strings
// and lists keep their storage, so that forming one request after another into the same
// object allocates only for a request larger than those before it. Throws
// bad_request_error for an empty method, a target that is no URL, path segments or
// query parameters that do not decode as UTF-8, or a fragment; throws
// std::invalid_argument when no URL can be formed from the scheme and host
// (X-Forwarded-Proto, X-Forwarded-Host, Host). After a throw, `req` holds a mix of both
// requests and is only fit to be formed again. The header list is taken from `raw`
// (moved, not copied: `raw` is left with the storage `req`'s list had), so `raw`'s
// headers are not to be read afterwards.
void form_request(request& req, raw_request& raw);

// form_request into a new Request.
request request_from(raw_request raw);

// For tests. request_from without its shortcut for the common request already in
// normal form: the URL of every target goes through the URL grammar. Gives exactly what
// request_from gives, failures included; tests and the request-forming fuzz target
// compare the two.
request request_from_grammar(raw_request raw);

}  // namespace ruelle::http
