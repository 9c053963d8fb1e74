#include "src/http/request_framing.h"

#include "src/http/header_names.h"

namespace ruelle::http {
namespace {

std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool has_unambiguous_framing(unsigned version, std::optional<std::string_view> transfer_encoding) noexcept {
  if (!transfer_encoding) return true;
  if (version < 11) return false;
  int chunked = 0;
  bool last_is_chunked = false;
  for (std::string_view rest = *transfer_encoding; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view coding = trim_ows(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (coding.empty()) continue;
    last_is_chunked = iequals(coding, "chunked");
    if (last_is_chunked) ++chunked;
  }
  return chunked == 1 && last_is_chunked;
}

}  // namespace ruelle::http
