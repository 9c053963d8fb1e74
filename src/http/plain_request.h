// The shortcut for the common request, whose URL needs no normalisation: an origin-form
// target of characters that stand for themselves (no escape, no fragment, no dot
// segment) and a plain authority. Most requests take it, and skip the URL grammar.
// It is one of a pair with the URL grammar (request_from_grammar, request_forming.h): the
// fuzz target fuzz_request_forming proves that the two form the same request.
#pragma once

#include <string_view>

#include "src/http/request.h"

namespace ruelle::http {

// Where an origin-form target's URL gets its scheme and authority: the forwarding
// headers, Host, or the listener. Views into the request's headers or the raw request.
struct url_origin {
  std::string_view scheme;
  std::string_view authority;
};

// Forms the URL and segments of `req` from a plain origin-form `target` and `from`: the
// URL is the target as it stands (scheme and host lower-cased) and each segment is its
// own decoding. The contract: when it returns true, the URL and segments are exactly what
// forming through the URL grammar gives the same request (request_from_grammar, which
// tests and the request-forming fuzz target hold it to); it returns false, with the URL
// and segments untouched, for every other request, which the grammar then forms.
// Each thread keeps the last plain authority and what it gave (a memo, parse/last_value.h,
// kept per thread).
bool form_plain(request& req, std::string_view target, const url_origin& from);

// Sets the request's segments: its path without the leading "/", split at every "/",
// each piece decoded into its segment by `decode(piece, segment)`. The segments of the
// request before are written over, so that their storage serves.
template <class Decode>
void split_segments(request& req, Decode decode) {
  std::string_view relative(req.url.path);
  relative.remove_prefix(1);
  std::size_t count = 0;
  for (std::size_t start = 0; !relative.empty();) {
    const auto slash = relative.find('/', start);
    if (count == req.segments.size()) req.segments.emplace_back();
    decode(relative.substr(start, slash == std::string_view::npos ? slash : slash - start), req.segments[count++]);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  req.segments.resize(count);
}

}  // namespace ruelle::http
