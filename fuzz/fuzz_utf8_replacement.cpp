// The replacement of malformed UTF-8 (every "Erreur : " reply goes through it), on
// arbitrary bytes, against a reading of Unicode Table 3-7 in this target. Checks:
// - the result is exactly what the reading gives: every well-formed sequence kept as it
//   is, and one U+FFFD for each maximal subpart of an ill-formed one (the longest start of
//   a well-formed sequence that is there, else a single byte);
// - so the result is valid UTF-8, and bytes that are UTF-8 already come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/parse/text_codec.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Table 3-7: the range of the second byte after a lead byte (the third and fourth are
// 80..BF), and the sequence's length; 0 for a byte that leads nothing.
struct lead_rule {
  unsigned length;
  unsigned char second_low, second_high;
};

lead_rule rule_for(unsigned char lead) {
  if (lead <= 0x7F) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

std::string reference_replacement(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const lead_rule rule = rule_for(static_cast<unsigned char>(bytes[i]));
    // How many bytes from i fit the rule, the lead byte included.
    std::size_t fit = rule.length == 0 ? 0 : 1;
    while (fit < rule.length && i + fit < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + fit]);
      const bool ok = fit == 1 ? b >= rule.second_low && b <= rule.second_high : b >= 0x80 && b <= 0xBF;
      if (!ok) break;
      ++fit;
    }
    if (rule.length != 0 && fit == rule.length) {
      out.append(bytes.substr(i, fit));
    } else {
      out += "\xEF\xBF\xBD";
      fit = fit == 0 ? 1 : fit;
    }
    i += fit;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string replaced = ruelle::parse::replace_invalid_utf8(bytes);
  require(replaced == reference_replacement(bytes));
  require(ruelle::parse::find_invalid_utf8(replaced) == std::string_view::npos);
  if (ruelle::parse::find_invalid_utf8(bytes) == std::string_view::npos) require(replaced == bytes);
  return 0;
}
