// The listening port from the PORT environment variable's text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace ruelle::net {

// Parses the text as an integer: white space at either end ignored, an optional "+"
// or "-", decimal digits or hexadecimal after "0x"/"0X". Throws std::invalid_argument
// "Invalid PORT value \"<text>\": not an integer" when it is not one (an empty text
// included), and std::out_of_range "Invalid port <n>: must be from 0 to 65535" when
// it lies outside 0 to 65535.
std::uint16_t parse_port(std::string_view text);

}  // namespace ruelle::net
