// A text written as a JSON string, the one way the store writes strings: the tree's writer
// (write_json), the one-pass compact writer (compact_document) and the registration's record
// (user_store) all write through it, so that their bytes agree.
#pragma once

#include <string>
#include <string_view>

namespace ruelle::store {

// Appends `text` as a JSON string: `"` and `\` escaped with a backslash; U+0008, U+0009,
// U+000A, U+000C, U+000D as \b \t \n \f \r; other characters below U+0020 as \u00xx (lower-case
// hexadecimal); every other byte, U+007F and all non-ASCII UTF-8 included, as itself.
void append_json_string(std::string& out, std::string_view text);

}  // namespace ruelle::store
