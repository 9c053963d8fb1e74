// The Content-Disposition value of a body part (RFC 7578 §4.2, RFC 6266 §4.1), read
// strictly, and the field selection built on it.
//
//   disposition   = LWS token *( ";" LWS token "=" ( token / quoted-string ) LWS )
//   quoted-string = DQUOTE *( qchar / "\" ctl ) DQUOTE
//   qchar         = any character but DQUOTE, U+0000-U+001F and U+007F
//   ctl           = U+0000-U+001F or U+007F, but not LF or CR
//   LWS           = *( [CRLF] 1*( SP / HTAB ) )
//
// The parameters are read by the reader the media type uses too (src/parse/parameters.h),
// with the quoted string above. No white space may stand between the type and the first
// ";". A backslash is an ordinary character in a quoted string: it does not protect a
// quotation mark, so the string ends at the next one. In the value, every
// backslash-and-character pair is replaced by the character.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/forms/multipart_parser.h"

namespace ruelle::forms {

// A ";" that no parameter name follows. what() is "Missing value: parameter name expected".
class missing_value_error : public std::runtime_error {
 public:
  missing_value_error();
};

struct disposition {
  std::string type;  // as written, UTF-8
  // In the order first written; names compare exactly (case-sensitive), a later
  // parameter of the same name replacing the earlier value. Values are UTF-8.
  std::vector<std::pair<std::string, std::string>> parameters;

  std::optional<std::string_view> parameter(std::string_view name) const;
};

// Reads a disposition value (characters, positions count from 0). When the type is not
// exactly "form-data", reading stops after it: the result has no parameters and the rest
// of the value is not looked at.
// Throws span_error (not prefixed with a parser name) for a malformed value:
//   "expected /<token pattern>/." for a missing type, "expected \"=\".",
//   "expected quoted string." for a missing value, "expected no more input.";
// throws missing_value_error for a ";" without a parameter name.
disposition parse_disposition(std::u32string_view value);
// The same for a part header value, which is UTF-8. REQUIRES: valid UTF-8.
disposition parse_disposition_utf8(std::string_view value);

// Field selection: the field name that a part with these headers carries, or nullopt when
// the part is not a form field (no content-disposition header, a type other than exactly
// "form-data", or no parameter named exactly "name"). The name is the parameter's value
// verbatim and may be empty. Throws as parse_disposition.
std::optional<std::string> form_field_name(const part_headers& headers);

}  // namespace ruelle::forms
