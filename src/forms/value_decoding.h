// Decoding a form field's content to text, with the encoding that its charset names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/forms/field_reader.h"
#include "src/forms/form_request.h"

namespace ruelle::forms {

enum class text_encoding { utf8, latin1, ascii };

// The encoding that a charset name stands for, compared after lower-casing:
//   UTF-8:      utf-8, csutf8
//   ISO-8859-1: iso-8859-1, iso_8859-1, iso_8859-1:1987, iso-ir-100, latin1, l1, ibm819,
//               cp819, csisolatin1
//   US-ASCII:   us-ascii, ascii, us, iso-ir-6, ansi_x3.4-1968, ansi_x3.4-1986,
//               iso_646.irv:1991, iso646-us, ibm367, cp367, csascii
// nullopt for any other name.
std::optional<text_encoding> encoding_for_charset(std::string_view name);

// The charset rule: the charset of the part's content-type when it names a known
// encoding, else the charset of the request's Content-Type when it does, else UTF-8.
// Throws span_error ("Invalid media type: ...") when the part's content-type is not a
// media type.
text_encoding field_encoding(const form_request& form, const form_field& field);

// The field's whole content decoded with field_encoding (empty content: empty text).
// Throws as field_encoding, and decode_error (the decoder's text) for malformed UTF-8 or
// a byte above 0x7F under US-ASCII.
std::string decode_value(const form_request& form, const form_field& field);

}  // namespace ruelle::forms
