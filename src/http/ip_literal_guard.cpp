/*
 * Plain text scans over the views given, run before an authority or target reaches the URL
 * grammar.
 */
#include "src/http/ip_literal_guard.h"

#include <boost/url/grammar/error.hpp>

namespace ruelle::http {

bool has_faulty_ip_literal(std::string_view authority) {
  for (std::size_t open = authority.find('['); open != std::string_view::npos;
       open = authority.find('[', open + 1)) {
    // With no "]", npos less the offset still reaches past the end and substr clips it: "[::."
    // gives "::.".
    const std::string_view literal = authority.substr(open + 1, authority.find(']', open + 1) - open - 1);
    if (!literal.starts_with('v') && !literal.starts_with('V') && literal.find("::.") != std::string_view::npos)
      return true;
  }
  return false;
}

std::string_view authority_of_absolute_target(std::string_view target) {
  const std::size_t colon = target.find(':');
  // A target ending in ":" is fine: colon + 1 is then its size, where substr gives an empty view.
  if (colon == std::string_view::npos || target.substr(colon + 1, 2) != "//") return {};
  const std::string_view rest = target.substr(colon + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string invalid_literal_reason() {
  return boost::system::error_code(boost::urls::grammar::error::invalid).message();
}

}  // namespace ruelle::http
