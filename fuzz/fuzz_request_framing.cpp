// The framing rule that guards against request smuggling, held against RFC 9112 §6: a
// request with Transfer-Encoding is framed by it only when it is HTTP/1.1 (§6.1: a
// Transfer-Encoding on HTTP/1.0 is faulty framing) and "chunked" is its final coding,
// applied once (§6.3: otherwise the body length cannot be determined; §6.1: chunked is not
// applied more than once); the list is #transfer-coding (RFC 9110 §5.6.1: empty elements
// and the white space around elements dropped), and a coding with parameters is not
// "chunked". The first byte: bit 0 the version (1.1 when set), bit 1 whether there is a
// Transfer-Encoding at all, bit 2 how the rest is taken:
// - clear: the rest is the joined field value, read here element by element;
// - set: each byte of the rest picks a coding from a table that knows what it is (bits
//   0-3) and the separator before it (bits 4-5), so the answer is known as the value is
//   written.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/http/request_framing.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

enum class kind { chunked, other, empty };

struct coding {
  std::string_view text;
  kind is;
};

constexpr std::array<coding, 16> codings{{
    {"chunked", kind::chunked},
    {"Chunked", kind::chunked},
    {"CHUNKED", kind::chunked},
    {" chunked\t", kind::chunked},
    {"gzip", kind::other},
    {"deflate", kind::other},
    {"identity", kind::other},
    {"chunked;q=1", kind::other},
    {"chunked x", kind::other},
    {"chunkedx", kind::other},
    {"\"chunked\"", kind::other},
    {"chunked\r", kind::other},
    {"chunke", kind::other},
    {"", kind::empty},
    {" ", kind::empty},
    {"\t \t", kind::empty},
}};

constexpr std::array<std::string_view, 4> separators{",", ", ", " ,", "\t,\t"};

// The rule on the list of non-empty codings, each known to be "chunked" or not.
bool framed(bool http11, const std::vector<bool>& is_chunked) {
  if (!http11) return false;
  std::size_t chunked = 0;
  for (const bool c : is_chunked) chunked += c;
  return chunked == 1 && !is_chunked.empty() && is_chunked.back();
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

bool names_chunked(std::string_view element) {
  constexpr std::string_view chunked = "chunked";
  if (element.size() != chunked.size()) return false;
  for (std::size_t i = 0; i < chunked.size(); ++i) {
    const char c = element[i] >= 'A' && element[i] <= 'Z' ? static_cast<char>(element[i] + 32) : element[i];
    if (c != chunked[i]) return false;
  }
  return true;
}

// The joined value read element by element.
std::vector<bool> read_list(std::string_view value) {
  std::vector<bool> is_chunked;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',') continue;
    std::size_t begin = from, end = i;
    while (begin < end && is_ows(value[begin])) ++begin;
    while (end > begin && is_ows(value[end - 1])) --end;
    if (end > begin) is_chunked.push_back(names_chunked(value.substr(begin, end - begin)));
    from = i + 1;
  }
  return is_chunked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool http11 = data[0] & 1, present = data[0] & 2, generated = data[0] & 4;
  const unsigned version = http11 ? 11 : 10;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!present) {
    require(ruelle::http::has_unambiguous_framing(version, std::nullopt));
    return 0;
  }
  if (!generated) {
    require(ruelle::http::has_unambiguous_framing(version, rest) == framed(http11, read_list(rest)));
    return 0;
  }
  std::string value;
  std::vector<bool> is_chunked;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto pick = static_cast<unsigned char>(rest[i]);
    if (i > 0) value += separators[pick >> 4 & 3];
    const coding& c = codings[pick & 15];
    value += c.text;
    if (c.is != kind::empty) is_chunked.push_back(c.is == kind::chunked);
  }
  require(ruelle::http::has_unambiguous_framing(version, value) == framed(http11, is_chunked));
  return 0;
}
