#include "src/parse/media_type.h"

#include "src/parse/ascii.h"
#include "src/parse/parameters.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace ruelle::parse {

namespace {

constexpr std::size_t npos = std::u32string_view::npos;

//   quoted-string = DQUOTE *( qdtext / "\" ( any but LF, CR, U+2028, U+2029 ) ) DQUOTE
//   qdtext        = any but DQUOTE, "\", U+0000-U+001F, U+007F
std::size_t match_quoted_string(std::u32string_view rest) {
  if (rest.empty() || rest[0] != U'"') return npos;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char32_t c = rest[i];
    if (c == U'"') return i + 1;
    if (c == U'\\') {
      if (++i == rest.size()) return npos;
      const char32_t escaped = rest[i];
      if (escaped == U'\n' || escaped == U'\r' || escaped == 0x2028 || escaped == 0x2029) return npos;
    } else if (c < 0x20 || c == 0x7F) {
      return npos;
    }
  }
  return npos;
}

const pattern quoted_string_pattern{R"("(?:[^"\\\x00-\x1F\x7F]|\\[^\n\r\u2028\u2029])*")", &match_quoted_string};

// The text between the quotation marks with every backslash pair replaced by its character.
std::string unquote(std::u32string_view quoted) {
  std::u32string chars;
  chars.reserve(quoted.size());
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == U'\\') ++i;
    chars += quoted[i];
  }
  return to_utf8(chars);
}

const parameter_syntax media_type_parameters{&quoted_string_pattern, &unquote};

std::string ascii_lowered(std::u32string_view chars) { return ascii::to_lower(to_utf8(chars)); }

// Sets `name` to `value`: in the place of an earlier parameter of that name (whose
// spelling the new one takes), or last.
void set_parameter(media_type& m, std::string name, std::string value) {
  for (auto& [n, v] : m.parameters) {
    if (ascii::iequals(n, name)) {
      n = std::move(name);
      v = std::move(value);
      return;
    }
  }
  m.parameters.emplace_back(std::move(name), std::move(value));
}

media_type read_media_type(value_scanner& s) {
  media_type m;
  s.scan(lws_pattern);
  s.expect(token_pattern);
  m.type = ascii_lowered(s.last_match());
  s.expect(U"/");
  s.expect(token_pattern);
  m.subtype = ascii_lowered(s.last_match());
  s.scan(lws_pattern);

  for (auto& [name, value] : read_parameters(s, media_type_parameters))
    set_parameter(m, std::move(name), std::move(value));
  s.expect_end();
  return m;
}

bool needs_quotes(const std::u32string& chars) {
  for (char32_t c : chars) {
    if (!is_token_char(c)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> media_type::parameter(std::string_view name) const {
  for (const auto& [n, v] : parameters) {
    if (ascii::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

media_type parse_media_type(std::u32string_view value) { return run_parser("media type", value, read_media_type); }

media_type parse_media_type_bytes(std::string_view value) { return parse_media_type(latin1_chars(value)); }

media_type parse_media_type_utf8(std::string_view value) { return parse_media_type(utf8_chars(value)); }

std::string to_string(const media_type& m) {
  std::string out = m.type;
  out += '/';
  out += m.subtype;
  for (const auto& [name, value] : m.parameters) {
    out += "; ";
    out += name;
    out += '=';
    const std::u32string chars = utf8_chars(value);
    if (!needs_quotes(chars)) {
      out += value;
      continue;
    }
    // A backslash is escaped like a quotation mark: written bare it would swallow the
    // character after it when the value is read back.
    std::u32string quoted = U"\"";
    for (char32_t c : chars) {
      if (c == U'"' || c == U'\\' || c < 0x20 || c == 0x7F) quoted += U'\\';
      quoted += c;
    }
    quoted += U'"';
    out += to_utf8(quoted);
  }
  return out;
}

media_type with_parameter(media_type m, std::string_view name, std::string_view value) {
  set_parameter(m, std::string(name), std::string(value));
  return m;
}

}  // namespace ruelle::parse
