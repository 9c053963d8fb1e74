#include "src/forms/disposition.h"

#include <algorithm>

#include "src/parse/parameters.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace ruelle::forms {
namespace {

constexpr std::size_t no_match = std::u32string_view::npos;

bool is_ctl(char32_t c) noexcept { return c <= 0x1F || c == 0x7F; }
bool is_line_terminator(char32_t c) noexcept { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }

// A backslash takes the next character with it only when that character is a control
// character (which could not stand there alone); before any other character, a quotation
// mark included, it is a character of its own.
std::size_t match_quoted_string(std::u32string_view rest) {
  if (rest.empty() || rest[0] != U'"') return no_match;
  for (std::size_t i = 1; i < rest.size();) {
    const char32_t c = rest[i];
    if (c == U'"') return i + 1;
    if (c == U'\\' && i + 1 < rest.size() && is_ctl(rest[i + 1]) && !is_line_terminator(rest[i + 1])) {
      i += 2;
      continue;
    }
    if (is_ctl(c)) return no_match;
    ++i;
  }
  return no_match;
}

const parse::pattern quoted_string_pattern{R"("(?:[^"\x00-\x1F\x7F]|\\[^\n\r\u2028\u2029])*")",
                                           match_quoted_string};

// The text between the quotation marks, each backslash-and-character pair replaced by the
// character (a backslash before a line terminator, or last, stays).
std::string unquote(std::u32string_view quoted) {
  const std::u32string_view inner = quoted.substr(1, quoted.size() - 2);
  std::u32string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == U'\\' && i + 1 < inner.size() && !is_line_terminator(inner[i + 1])) ++i;
    out.push_back(inner[i]);
  }
  return parse::to_utf8(out);
}

[[noreturn]] void missing_name() { throw missing_value_error(); }

const parse::parameter_syntax disposition_parameters{&quoted_string_pattern, &unquote, &missing_name};

// Sets `name` to `value`: in the place of an earlier parameter of exactly that name, or last.
void set_parameter(disposition& d, std::string name, std::string value) {
  const auto same =
      std::find_if(d.parameters.begin(), d.parameters.end(), [&](const auto& p) { return p.first == name; });
  if (same != d.parameters.end())
    same->second = std::move(value);
  else
    d.parameters.emplace_back(std::move(name), std::move(value));
}

}  // namespace

missing_value_error::missing_value_error() : std::runtime_error("Missing value: parameter name expected") {}

std::optional<std::string_view> disposition::parameter(std::string_view name) const {
  for (const auto& [n, v] : parameters)
    if (n == name) return v;
  return std::nullopt;
}

disposition parse_disposition(std::u32string_view value) {
  parse::value_scanner s(value);
  disposition d;
  s.scan(parse::lws_pattern);
  s.expect(parse::token_pattern);
  d.type = parse::to_utf8(s.last_match());
  if (d.type != "form-data") return d;

  for (auto& [name, text] : parse::read_parameters(s, disposition_parameters))
    set_parameter(d, std::move(name), std::move(text));
  s.expect_end();
  return d;
}

disposition parse_disposition_utf8(std::string_view value) { return parse_disposition(parse::utf8_chars(value)); }

std::optional<std::string> form_field_name(const part_headers& headers) {
  const auto header = headers.find("content-disposition");
  if (header == headers.end()) return std::nullopt;
  const disposition d = parse_disposition_utf8(header->second);
  if (d.type != "form-data") return std::nullopt;
  const auto name = d.parameter("name");
  if (!name) return std::nullopt;
  return std::string(*name);
}

}  // namespace ruelle::forms
