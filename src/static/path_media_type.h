// The media type of a file, from its name's extension only; contents are never read.
#pragma once

#include <optional>
#include <string_view>

namespace ruelle::static_site {

// The media type of the extension table's row whose extension equals `extension` exactly
// (already lower case, without the dot), or nullopt. The view points into the static table.
std::optional<std::string_view> media_type_for_extension(std::string_view extension) noexcept;

// The media type for a path: the text after the last "." of the whole path, lower-cased,
// looked up in the extension table. nullopt when the path has no ".", when the "." is its
// last character, or when no row matches. A "." in a directory name gives nothing, since no
// extension in the table holds "/". Lower-casing is Unicode's for the UTF-8 text: besides
// A-Z, the Kelvin sign U+212A becomes "k"; no other character lowers into ASCII.
// The view points into the static table. Allocates nothing. Each thread keeps its last
// extension and type (a memo, parse/last_value.h, kept per thread).
std::optional<std::string_view> media_type_for_path(std::string_view path) noexcept;

}  // namespace ruelle::static_site
