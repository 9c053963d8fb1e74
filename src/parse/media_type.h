// Media types: the value of a Content-Type header taken apart, and written back.
//
//   media-type = LWS token "/" token LWS *( ";" LWS token "=" ( token / quoted-string ) LWS )
//   LWS        = *( [CRLF] 1*( SP / HTAB ) )
//
// The parameters are read by the reader the disposition uses too (parameters.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruelle::parse {

// Type and subtype are lower-cased (ASCII letters); parameters keep the order written,
// names compare case-insensitively over ASCII letters (a repeated name replaces the
// earlier entry, name spelling and value, in its first place), values are as written
// with quoted strings unescaped. All texts are UTF-8.
struct media_type {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> parameters;

  // The value of the parameter `name` (case-insensitive), if present.
  std::optional<std::string_view> parameter(std::string_view name) const;
};

// Parses a value under the parser name "media type"; a failure throws span_error
// whose message starts "Invalid media type: ".
media_type parse_media_type(std::u32string_view value);
// A request header value: one character per byte.
media_type parse_media_type_bytes(std::string_view value);
// A part header value already decoded: UTF-8 (a malformed byte reads as U+FFFD).
media_type parse_media_type_utf8(std::string_view value);

// The normal form: "type/subtype" then "; name=value" for each parameter, the value
// quoted (with \ before ", before \ and before U+0000-U+001F, U+007F) when it holds a
// non-token character; an empty value is written as is. A backslash is doubled so that
// the written value reads back unchanged ("a\b" would otherwise read back as "ab").
std::string to_string(const media_type& m);

// A copy whose parameter `name` (case-insensitive) has `value`, spelled `name`, in the
// place of the old one; a new one goes last.
media_type with_parameter(media_type m, std::string_view name, std::string_view value);

}  // namespace ruelle::parse
