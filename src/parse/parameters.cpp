/*
 * Reads a run of ";"-led parameters off the caller's scanner, copying each match out as UTF-8
 * before the next scan replaces it and leaving quoted values to the syntax passed in.
 */
#include "src/parse/parameters.h"

namespace ruelle::parse {

namespace {

bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

std::size_t match_lws(std::u32string_view rest) {
  std::size_t n = 0;
  for (;;) {
    // group runs ahead while n stays after the last complete group, so "\r\nx" gives 0.
    std::size_t group = n;
    if (rest.substr(group).starts_with(U"\r\n")) group += 2;
    if (group == rest.size() || !is_blank(rest[group])) return n;
    while (group < rest.size() && is_blank(rest[group])) ++group;
    n = group;
  }
}

}  // namespace

const pattern lws_pattern{R"((?:(?:\r\n)?[ \t]+)*)", &match_lws};

std::vector<parameter> read_parameters(value_scanner& s, const parameter_syntax& syntax) {
  std::vector<parameter> parameters;
  while (s.scan(U";")) {
    s.scan(lws_pattern);
    if (!s.scan(token_pattern)) {
      if (syntax.missing_name != nullptr) syntax.missing_name();
      // The cursor has not moved, so the token misses again and this throws: below, a name has
      // been matched.
      s.expect(token_pattern);
    }
    std::string name = to_utf8(s.last_match());
    s.expect(U"=");
    std::string value;
    if (s.scan(token_pattern)) {
      value = to_utf8(s.last_match());
    } else {
      s.expect(*syntax.quoted_string, "quoted string");
      value = syntax.unquote(s.last_match());
    }
    s.scan(lws_pattern);
    parameters.emplace_back(std::move(name), std::move(value));
  }
  return parameters;
}

}  // namespace ruelle::parse
