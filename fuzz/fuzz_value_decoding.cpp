// A form field's content decoded under the three charsets, with charset names the fuzzer
// writes. The first byte chooses the request's charset (bits 0-1: none, a known name, or
// a name read from the input) and the part's content-type (bits 2-3: none, one without a
// charset, one with a known name, or with a name read from the input); the second and
// third pick the known names, the fourth says how the names are written (bits 0-6 change
// the case of letters, bit 7 quotes the value). A name read from the input is a length
// byte and that many bytes (control characters dropped); the rest is the content. Checks:
// - the encoding is the part's charset when it names one, else the request's when it
//   names one, else UTF-8, whatever the case or quoting of the names; a name is known
//   when it is one of the table's below, ASCII letters compared without case;
// - UTF-8: the content comes back unchanged when valid, else the failure names the offset
//   of the first malformed sequence;
// - ISO-8859-1: every byte becomes its own character, written as UTF-8;
// - US-ASCII: the content comes back unchanged, else the failure names the first byte
//   above 0x7F and its offset.
#include <algorithm>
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

// Every registered name of the three charsets, and some that are not theirs.
constexpr std::array<charset, 27> charsets{{
    {"utf-8", text_encoding::utf8},
    {"csutf8", text_encoding::utf8},
    {"iso-8859-1", text_encoding::latin1},
    {"iso_8859-1", text_encoding::latin1},
    {"iso_8859-1:1987", text_encoding::latin1},
    {"iso-ir-100", text_encoding::latin1},
    {"latin1", text_encoding::latin1},
    {"l1", text_encoding::latin1},
    {"ibm819", text_encoding::latin1},
    {"cp819", text_encoding::latin1},
    {"csisolatin1", text_encoding::latin1},
    {"us-ascii", text_encoding::ascii},
    {"ascii", text_encoding::ascii},
    {"us", text_encoding::ascii},
    {"iso-ir-6", text_encoding::ascii},
    {"ansi_x3.4-1968", text_encoding::ascii},
    {"ansi_x3.4-1986", text_encoding::ascii},
    {"iso_646.irv:1991", text_encoding::ascii},
    {"iso646-us", text_encoding::ascii},
    {"ibm367", text_encoding::ascii},
    {"cp367", text_encoding::ascii},
    {"csascii", text_encoding::ascii},
    {"utf8", std::nullopt},
    {"latin-1", std::nullopt},
    {"windows-1252", std::nullopt},
    {"utf-16", std::nullopt},
    {"", std::nullopt},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::optional<text_encoding> known_encoding(std::string_view name) {
  for (const charset& known : charsets) {
    if (known.name.size() != name.size()) continue;
    std::size_t i = 0;
    while (i < name.size() && ascii_lower(name[i]) == known.name[i]) ++i;
    if (i == name.size()) return known.encoding;
  }
  return std::nullopt;
}

bool is_token(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return !name.empty();
}

// `; charset=<name>` with the letters' case changed by `style` (bit i % 7 for the i-th
// character), quoted when bit 7 is set or when the name is no token.
std::string charset_parameter(std::string_view name, std::uint8_t style) {
  std::string written(name);
  for (std::size_t i = 0; i < written.size(); ++i) {
    char& c = written[i];
    if ((style >> (i % 7) & 1) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
  }
  if (!(style & 0x80) && is_token(name)) return "; charset=" + written;
  std::string quoted = "\"";
  for (const char c : written) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "; charset=" + quoted + "\"";
}

// A name read from the front of `rest`: a length byte, then that many bytes.
std::string take_name(std::string_view& rest) {
  if (rest.empty()) return {};
  const std::size_t size = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
  std::string name;
  for (const char c : rest.substr(1, size))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
  rest.remove_prefix(1 + size);
  return name;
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
  const std::size_t bad = parse::find_invalid_utf8(content);
  if (bad != std::string_view::npos) return "!Invalid UTF-8 byte sequence at offset " + std::to_string(bad);
  return std::string(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t choice = data[0], style = data[3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const auto name_of = [&](unsigned source, std::uint8_t pick) {
    return source == 1 ? std::string(charsets[pick % charsets.size()].name) : take_name(rest);
  };

  std::string request_type = "multipart/form-data; boundary=b";
  std::optional<text_encoding> request_encoding;
  if (const unsigned source = choice & 3; source != 0) {
    const std::string name = name_of(source, data[1]);
    request_type += charset_parameter(name, style);
    request_encoding = known_encoding(name);
  }
  std::optional<std::string> part_type;
  std::optional<text_encoding> part_encoding;
  if (const unsigned source = choice >> 2 & 3; source == 1) {
    part_type = "text/plain";
  } else if (source != 0) {
    const std::string name = name_of(source - 1, data[2]);
    part_type = "text/plain" + charset_parameter(name, style);
    part_encoding = known_encoding(name);
  }
  const std::string_view content = rest;

  const form_request form{parse::parse_media_type_bytes(request_type), "b"};
  const form_field field{"f", std::string(content), part_type};
  const text_encoding encoding = part_encoding.value_or(request_encoding.value_or(text_encoding::utf8));
  require(field_encoding(form, field) == encoding);
  std::string got;
  try {
    got = decode_value(form, field);
    require(parse::find_invalid_utf8(got) == std::string_view::npos);
  } catch (const parse::decode_error& e) {
    got = "!" + std::string(e.what());
  }
  require(got == expected_value(encoding, content));
  return 0;
}
