/*
 * Decides whether Transfer-Encoding leaves the body's end in no doubt: chunked must occur once, as
 * the last coding.
 */
#include "src/http/request_framing.h"

#include "src/parse/ascii.h"

namespace ruelle::http {
bool has_unambiguous_framing(unsigned version, std::optional<std::string_view> transfer_encoding) noexcept {
  if (!transfer_encoding) return true;
  if (version < 11) return false;
  int chunked = 0;
  bool last_is_chunked = false;
  for (std::string_view rest = *transfer_encoding; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view coding = parse::ascii::trim_ows(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    // Empty items do not count: "chunked,," passes, while "chunked, gzip", "chunked, chunked" and
    // an empty value are refused.
    if (coding.empty()) continue;
    last_is_chunked = parse::ascii::iequals(coding, "chunked");
    if (last_is_chunked) ++chunked;
  }
  return chunked == 1 && last_is_chunked;
}

}  // namespace ruelle::http
