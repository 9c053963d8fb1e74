/*
 * Accepts exactly "0" or "1" once trimmed, so "01" and "true" both throw; the error quotes the
 * text as given, untrimmed.
 */
#include "src/net/port_sharing.h"

#include <stdexcept>
#include <string>

#include "src/parse/ascii.h"

namespace ruelle::net {

bool parse_port_sharing(std::optional<std::string_view> text) {
  if (!text) return false;
  const std::string_view value = parse::ascii::trim_ows(*text);
  if (value == "0") return false;
  if (value == "1") return true;
  throw std::invalid_argument("Invalid REUSE_PORT value \"" + std::string(*text) + "\": must be 0 or 1");
}

}  // namespace ruelle::net
