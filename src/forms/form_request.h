// The form test: whether a request carries a multipart/form-data body (RFC 7578 §4.1),
// and with which boundary.
#pragma once

#include <optional>
#include <string>

#include "src/http/request.h"
#include "src/parse/media_type.h"

namespace ruelle::forms {

struct form_request {
  parse::media_type type;  // the request's Content-Type, parsed
  std::string boundary;    // the boundary parameter, one byte per character (its low 8 bits)
};

// Looks at the headers only; the body is not touched.
// nullopt when the request has no Content-Type, or when it is not "multipart" with a
// "boundary" parameter and the subtype "form-data".
// Throws span_error ("Invalid media type: ...") when the Content-Type is not a media type.
std::optional<form_request> form_test(const http::request& request);

}  // namespace ruelle::forms
