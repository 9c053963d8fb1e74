// The parameters after a media type or a disposition type: one reader for both grammars.
//
//   parameters = *( ";" LWS parameter LWS )
//   parameter  = token "=" ( token / quoted-string )
//   LWS        = *( [CRLF] 1*( SP / HTAB ) )
//
// This is the list of RFC 9110 §5.6.6, *( OWS ";" OWS parameter ), read a little more
// widely: the white space before a ";" is the LWS after the parameter before it (or the
// caller's, after the type), and a CR LF followed by a blank counts as white space. The
// quoted string is each grammar's own (the media type's takes backslash escapes, the
// disposition's does not), and so is what a ";" without a name means.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/parse/scanner.h"

namespace ruelle::parse {

// LWS; it may match nothing. A CR LF not followed by a blank is left in place, so that
// it fails as what it is.
extern const pattern lws_pattern;

// What a grammar puts into the shared reading.
struct parameter_syntax {
  // The quoted-string form of a value, tried when the value is no token.
  const pattern* quoted_string;
  // The value written by a match of quoted_string, as UTF-8.
  std::string (*unquote)(std::u32string_view quoted);
  // Called at a ";" that no token follows, before the reading fails; may throw a failure
  // of the grammar's own. When null (or when it returns) the failure is the token's.
  void (*missing_name)() = nullptr;
};

// A name and its value as written: UTF-8, a quoted value unquoted.
using parameter = std::pair<std::string, std::string>;

// Reads parameters at the cursor of `s` for as long as a ";" follows, and returns them in
// the order written, repeats included: the caller decides which of a repeated name wins.
// Leaves the cursor at the first character after them that is no ";".
// Throws span_error through `s` (so with the prefix of its parser, if any) with the empty
// span at the cursor: "expected /<token pattern>/." for a ";" without a name (unless
// syntax.missing_name throws first), "expected \"=\"." after a name, and "expected quoted
// string." for a value that is neither a token nor a quoted string.
std::vector<parameter> read_parameters(value_scanner& s, const parameter_syntax& syntax);

}  // namespace ruelle::parse
