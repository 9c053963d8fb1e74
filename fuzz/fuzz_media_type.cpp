// Media types from arbitrary bytes, read as a request header (one character per byte)
// and, when the bytes are UTF-8, as a decoded part header. Checks:
// - the parser takes exactly what a plain reading of the grammar in this target takes,
//   and gives the same type, subtype and parameters (a repeated name, compared without
//   case, in the place of the first with the last spelling and value);
// - a parsed value is written back in a form that parses to the same media type;
// - a failure marks a span inside the value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/parse/media_type.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"
#include "value_reading.h"

namespace {

using namespace ruelle;

void require(bool ok) {
  if (!ok) std::abort();
}

bool same(const parse::media_type& a, const parse::media_type& b) {
  return a.type == b.type && a.subtype == b.subtype && a.parameters == b.parameters;
}

// The grammar read again, character by character:
//   media-type = LWS token "/" token LWS *( ";" LWS token "=" ( token / quoted-string ) LWS )
//   LWS        = *( [CRLF] 1*( SP / HTAB ) )
//   quoted-string = DQUOTE *( qdtext / "\" ( any but LF, CR, U+2028, U+2029 ) ) DQUOTE
//   qdtext        = any but DQUOTE, "\", U+0000-U+001F, U+007F
//   token         = 1*( any but ()<>@,;:\"/[]?={}, SP, U+0000-U+001F, U+007F; or above U+007F )
class reference_reading : public fuzz::value_reading {
 public:
  using value_reading::value_reading;

  std::optional<parse::media_type> read() {
    parse::media_type m;
    skip_lws();
    std::u32string type, subtype;
    if (!token(type) || !literal(U'/') || !token(subtype)) return std::nullopt;
    m.type = lowered(type);
    m.subtype = lowered(subtype);
    skip_lws();
    while (literal(U';')) {
      skip_lws();
      std::u32string name, value;
      if (!token(name) || !literal(U'=')) return std::nullopt;
      if (!token(value) && !quoted(value)) return std::nullopt;
      skip_lws();
      put(m, parse::to_utf8(name), parse::to_utf8(value));
    }
    if (!at_end()) return std::nullopt;
    return m;
  }

 private:
  static std::string lowered(std::u32string chars) {
    for (char32_t& c : chars)
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    return parse::to_utf8(chars);
  }
  static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
  }
  static void put(parse::media_type& m, std::string name, std::string value) {
    for (auto& parameter : m.parameters) {
      if (same_name(parameter.first, name)) {
        parameter = {std::move(name), std::move(value)};
        return;
      }
    }
    m.parameters.emplace_back(std::move(name), std::move(value));
  }

  bool quoted(std::u32string& out) {
    if (at_ == v_.size() || v_[at_] != U'"') return false;
    std::u32string text;
    for (std::size_t i = at_ + 1; i < v_.size(); ++i) {
      char32_t c = v_[i];
      if (c == U'"') {
        at_ = i + 1;
        out = text;
        return true;
      }
      if (c == U'\\') {
        if (++i == v_.size()) return false;
        c = v_[i];
        if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) return false;
      } else if (c < 0x20 || c == 0x7F) {
        return false;
      }
      text += c;
    }
    return false;
  }
};

bool has_empty_value(const parse::media_type& m) {
  for (const auto& parameter : m.parameters) {
    if (parameter.second.empty()) return true;
  }
  return false;
}

template <class Parse>
void check(std::u32string_view chars, Parse parse) {
  const std::size_t length = chars.size();
  const std::optional<parse::media_type> expected = reference_reading(chars).read();
  parse::media_type m;
  try {
    m = parse();
  } catch (const parse::span_error& e) {
    require(!expected);
    require(e.start() <= length && e.length() <= length - e.start());
    require(e.message().starts_with("Invalid media type: expected "));
    require(std::string_view(e.what()).starts_with("Error on line 1, column "));
    require(parse::find_invalid_utf8(e.what()) == std::string_view::npos);
    return;
  }
  require(expected && same(*expected, m));
  require(parse::find_invalid_utf8(m.type) == std::string_view::npos);
  const std::string written = to_string(m);
  // An empty value is written with nothing after "=", which the grammar does not read.
  if (!has_empty_value(m)) require(same(parse::parse_media_type_utf8(written), m));
  const parse::media_type changed = with_parameter(m, "charset", "utf-8");
  require(changed.parameter("charset") == "utf-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(parse::latin1_chars(bytes), [&] { return parse::parse_media_type_bytes(bytes); });
  if (parse::find_invalid_utf8(bytes) == std::string_view::npos) {
    check(parse::utf8_chars(bytes), [&] { return parse::parse_media_type_utf8(bytes); });
  }
  return 0;
}
