// The failure texts of the multipart reader, each written once, and its one character
// class, shared by the two files of multipart_parser (multipart_parser.cpp and
// multipart_header.cpp). Internal to src/forms.
#pragma once

#include <string_view>

namespace ruelle::forms::multipart_texts {

// A CR that no LF follows, or a "-" after a delimiter that no second "-" follows.
constexpr std::string_view bad_line_end = "Failed to parse multipart mime 1";
// After a delimiter, a byte that is neither white space, CR nor "-".
constexpr std::string_view bad_delimiter_line = "Failed to parse multipart mime 2";
constexpr std::string_view bad_ending = "Bad multipart ending";
constexpr std::string_view bad_name = "Invalid header field name";

// Space or horizontal tab, the white space of a delimiter line and of a header value.
inline bool is_space(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace ruelle::forms::multipart_texts
