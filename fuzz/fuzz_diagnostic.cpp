// The diagnostic drawing, the value scanner and the text decoders on arbitrary input.
// The first four bytes choose the marked span; the rest is the value, decoded as UTF-8
// when it is UTF-8 and one character per byte otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace {

using namespace ruelle;

constexpr std::size_t npos = std::string_view::npos;

void require(bool ok) {
  if (!ok) std::abort();
}

// The first malformed sequence, found one code point at a time: the plain reading of
// the rules that find_invalid_utf8 implements with byte ranges and a fast path.
std::size_t reference_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t c;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 2, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, c = lead & 0x07;
    } else {
      return i;
    }
    if (i + n > s.size()) return i;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return i;
      c = (c << 6) | (b & 0x3F);
    }
    const char32_t smallest = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return i;
    i += n;
  }
  return npos;
}

void check_decoders(std::string_view bytes) {
  const std::size_t bad = parse::find_invalid_utf8(bytes);
  require(bad == reference_invalid_utf8(bytes));
  if (bad == npos) {
    require(parse::decode_utf8(bytes) == bytes);
    require(parse::to_utf8(parse::utf8_chars(bytes)) == bytes);
  } else {
    try {
      parse::decode_utf8(bytes);
      require(false);
    } catch (const parse::decode_error& e) {
      require(std::string_view(e.what()) == "Invalid UTF-8 byte sequence at offset " + std::to_string(bad));
    }
  }
  require(parse::utf8_chars(parse::decode_latin1(bytes)) == parse::latin1_chars(bytes));
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  try {
    require(parse::decode_ascii(bytes) == bytes);
    require(ascii);
  } catch (const parse::decode_error&) {
    require(!ascii);
  }
}

void check_drawing(const std::u32string& value, std::size_t start, std::size_t length) {
  const std::string drawn = parse::draw_diagnostic(value, "m", start, length);
  require(parse::find_invalid_utf8(drawn) == npos);
  require(std::count(drawn.begin(), drawn.end(), '\n') == 4 || std::count(value.begin(), value.end(), U'\n') > 0);
  require(drawn.ends_with("\n  \u2575"));
}

// A small grammar that walks the whole value with every scanner operation.
void check_scanner(const std::u32string& value) {
  parse::value_scanner s(value);
  try {
    while (!s.at_end()) {
      if (s.scan(parse::token_pattern)) {
        require(!s.last_match().empty());
        if (s.last_match().size() > 40) s.fail("too long.");
      } else if (s.scan(U"=")) {
        s.expect(parse::token_pattern, "a value");
      } else if (!s.scan(U";")) {
        s.expect(U" \"\\");
      }
      require(s.position() <= value.size());
    }
    s.expect_end();
  } catch (const parse::span_error& e) {
    require(e.start() <= value.size() && e.length() <= value.size() - e.start());
    require(e.value() == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  check_decoders(bytes);
  const std::u32string value =
      parse::find_invalid_utf8(bytes) == npos ? parse::utf8_chars(bytes) : parse::latin1_chars(bytes);
  const std::size_t start = (data[0] | data[1] << 8) % (value.size() + 1);
  const std::size_t length = (data[2] | data[3] << 8) % (value.size() - start + 1);
  check_drawing(value, start, length);
  check_scanner(value);
  return 0;
}
