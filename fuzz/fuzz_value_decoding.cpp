// A form field's content decoded under the three charsets. The first byte chooses the
// request's charset, the second the part's content-type (none, one without a charset, or
// one with a charset), the third how the names are written (bits 0-6 change the case of
// letters, bit 7 quotes the value); the rest is the content. Checks:
// - the encoding is the part's charset when it names one, else the request's when it
//   names one, else UTF-8, whatever the case or quoting of the names;
// - UTF-8: the content comes back unchanged when valid, else the failure names the offset
//   of the first malformed sequence;
// - ISO-8859-1: every byte becomes its own character, written as UTF-8;
// - US-ASCII: the content comes back unchanged, else the failure names the first byte
//   above 0x7F and its offset.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/forms/value_decoding.h"
#include "src/parse/media_type.h"
#include "src/parse/text_codec.h"

namespace {

using namespace ruelle;
using namespace ruelle::forms;

void require(bool ok) {
  if (!ok) std::abort();
}

struct charset {
  std::string_view name;
  std::optional<text_encoding> encoding;
};

constexpr std::array<charset, 16> charsets{{
    {"utf-8", text_encoding::utf8},
    {"csutf8", text_encoding::utf8},
    {"iso-8859-1", text_encoding::latin1},
    {"latin1", text_encoding::latin1},
    {"l1", text_encoding::latin1},
    {"cp819", text_encoding::latin1},
    {"us-ascii", text_encoding::ascii},
    {"ascii", text_encoding::ascii},
    {"us", text_encoding::ascii},
    {"ansi_x3.4-1968", text_encoding::ascii},
    {"iso_646.irv:1991", text_encoding::ascii},
    {"utf8", std::nullopt},
    {"latin-1", std::nullopt},
    {"windows-1252", std::nullopt},
    {"utf-16", std::nullopt},
    {"", std::nullopt},
}};

// `; charset=<name>` with the letters' case changed by `style` (bit i % 7 for the i-th
// character), quoted when bit 7 is set or when the name is no token.
std::string charset_parameter(std::string_view name, std::uint8_t style) {
  std::string written(name);
  for (std::size_t i = 0; i < written.size(); ++i) {
    char& c = written[i];
    if ((style >> (i % 7) & 1) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
  }
  const bool quote = (style & 0x80) || name.empty() || name.find(':') != std::string_view::npos;
  return "; charset=" + (quote ? "\"" + written + "\"" : written);
}

std::string latin1_as_utf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// The decoded text, or "!" and the failure's text.
std::string expected_value(text_encoding encoding, std::string_view content) {
  switch (encoding) {
    case text_encoding::latin1:
      return latin1_as_utf8(content);
    case text_encoding::ascii:
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (static_cast<unsigned char>(content[i]) > 0x7F) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(content[i]));
          return "!Invalid US-ASCII byte 0x" + std::string(hex) + " at offset " + std::to_string(i);
        }
      }
      return std::string(content);
    case text_encoding::utf8:
      break;
  }
  const std::size_t bad = find_invalid_utf8(content);
  if (bad != std::string_view::npos) return "!Invalid UTF-8 byte sequence at offset " + std::to_string(bad);
  return std::string(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view content(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::uint8_t style = data[2];

  std::string request_type = "multipart/form-data; boundary=b";
  std::optional<text_encoding> request_encoding;
  if (const std::size_t pick = data[0] % (charsets.size() + 1); pick < charsets.size()) {
    request_type += charset_parameter(charsets[pick].name, style);
    request_encoding = charsets[pick].encoding;
  }
  std::optional<std::string> part_type;
  std::optional<text_encoding> part_encoding;
  if (const std::size_t pick = data[1] % (charsets.size() + 2); pick < charsets.size()) {
    part_type = "text/plain" + charset_parameter(charsets[pick].name, style);
    part_encoding = charsets[pick].encoding;
  } else if (pick == charsets.size()) {
    part_type = "text/plain";
  }

  const form_request form{parse_media_type_bytes(request_type), "b"};
  const form_field field{"f", std::string(content), part_type};
  const text_encoding encoding = part_encoding.value_or(request_encoding.value_or(text_encoding::utf8));
  require(field_encoding(form, field) == encoding);
  std::string got;
  try {
    got = decode_value(form, field);
    require(find_invalid_utf8(got) == std::string_view::npos);
  } catch (const decode_error& e) {
    got = "!" + std::string(e.what());
  }
  require(got == expected_value(encoding, content));
  return 0;
}
