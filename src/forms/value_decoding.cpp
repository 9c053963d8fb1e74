/*
 * Settles which encoding a form field is in, then hands its bytes to the matching decoder of
 * src/parse. A charset name found in a media type is looked up in one fixed table, and each source
 * that yields nothing gives way to the next. Only the chosen decoder sees the content.
 */
#include "src/forms/value_decoding.h"

#include <array>
#include <utility>

#include "src/parse/ascii.h"
#include "src/parse/media_type.h"
#include "src/parse/text_codec.h"

namespace ruelle::forms {
namespace {

// Keys are in lower case. The length must change with the list: too small fails to compile, too
// large leaves empty names standing for utf8.
constexpr std::array<std::pair<std::string_view, text_encoding>, 22> charset_names{{
    {"utf-8", text_encoding::utf8},
    {"csutf8", text_encoding::utf8},
    {"iso-8859-1", text_encoding::latin1},
    {"iso_8859-1", text_encoding::latin1},
    {"iso_8859-1:1987", text_encoding::latin1},
    {"iso-ir-100", text_encoding::latin1},
    {"latin1", text_encoding::latin1},
    {"l1", text_encoding::latin1},
    {"ibm819", text_encoding::latin1},
    {"cp819", text_encoding::latin1},
    {"csisolatin1", text_encoding::latin1},
    {"us-ascii", text_encoding::ascii},
    {"ascii", text_encoding::ascii},
    {"us", text_encoding::ascii},
    {"iso-ir-6", text_encoding::ascii},
    {"ansi_x3.4-1968", text_encoding::ascii},
    {"ansi_x3.4-1986", text_encoding::ascii},
    {"iso_646.irv:1991", text_encoding::ascii},
    {"iso646-us", text_encoding::ascii},
    {"ibm367", text_encoding::ascii},
    {"cp367", text_encoding::ascii},
    {"csascii", text_encoding::ascii},
}};

// A missing charset and an unknown one both give nullopt, so the caller moves on to its next
// source either way.
std::optional<text_encoding> charset_of(const parse::media_type& type) {
  const std::optional<std::string_view> charset = type.parameter("charset");
  if (!charset) return std::nullopt;
  return encoding_for_charset(*charset);
}

}  // namespace

std::optional<text_encoding> encoding_for_charset(std::string_view name) {
  // Registered charset names are ASCII (RFC 2978 §2.3): only ASCII letters are folded, so a
  // name holding any other character is simply unknown.
  for (const auto& [known, encoding] : charset_names)
    if (parse::ascii::iequals(known, name)) return encoding;
  return std::nullopt;
}

text_encoding field_encoding(const form_request& form, const form_field& field) {
  if (field.content_type) {
    // A malformed content-type throws here, before the request's type is asked; a well-formed one
    // with an unknown charset falls through.
    if (auto encoding = charset_of(parse::parse_media_type_utf8(*field.content_type))) return *encoding;
  }
  if (auto encoding = charset_of(form.type)) return *encoding;
  return text_encoding::utf8;
}

std::string decode_value(const form_request& form, const form_field& field) {
  switch (field_encoding(form, field)) {
    case text_encoding::latin1:
      return parse::decode_latin1(field.content);
    case text_encoding::ascii:
      return parse::decode_ascii(field.content);
    // Leaves the switch for the shared return below, so every path ends in a return.
    case text_encoding::utf8:
      break;
  }
  return parse::decode_utf8(field.content);
}

}  // namespace ruelle::forms
