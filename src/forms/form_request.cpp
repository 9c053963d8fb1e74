/*
 * Decides from the Content-Type header alone whether a request carries a form, and turns its
 * boundary into bytes.
 */
#include "src/forms/form_request.h"

#include "src/parse/text_codec.h"

namespace ruelle::forms {

std::optional<form_request> form_test(const http::request& request) {
  const std::optional<std::string> value = request.header("content-type");
  if (!value) return std::nullopt;
  parse::media_type type = parse::parse_media_type_bytes(*value);
  const std::optional<std::string_view> boundary = type.parameter("boundary");
  if (type.type != "multipart" || !boundary || type.subtype != "form-data") return std::nullopt;

  // The delimiter is made of bytes: each character gives its low 8 bits.
  std::string bytes;
  // U+00E9 gives the one byte 0xE9, not its two UTF-8 bytes, and U+0141 gives 0x41, the same as
  // "A".
  for (const char32_t c : parse::utf8_chars(*boundary)) bytes.push_back(static_cast<char>(c & 0xFF));
  return form_request{std::move(type), std::move(bytes)};
}

}  // namespace ruelle::forms
