#include "src/parse/parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "src/parse/text_codec.h"

namespace ruelle::parse {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A quoted string of this test's own, so that the rows show which parts of a parameter
// the reader leaves to the grammar: DQUOTE *( any but DQUOTE ) DQUOTE, unquoted into <...>.
std::size_t match_plain_quotes(std::u32string_view rest) {
  if (rest.empty() || rest[0] != U'"') return std::u32string_view::npos;
  const std::size_t close = rest.find(U'"', 1);
  return close == std::u32string_view::npos ? close : close + 1;
}
const pattern plain_quotes{R"("[^"]*")", &match_plain_quotes};
std::string angled(std::u32string_view quoted) { return "<" + to_utf8(quoted.substr(1, quoted.size() - 2)) + ">"; }

struct no_name : std::runtime_error {
  no_name() : std::runtime_error("no name") {}
};
[[noreturn]] void throw_no_name() { throw no_name(); }

const parameter_syntax plain{&plain_quotes, &angled};
const parameter_syntax strict{&plain_quotes, &angled, &throw_no_name};

// "[name=value]" per parameter, then "@N" for where the cursor stopped; or "!" and the
// first line of the failure.
std::string outcome(std::string_view value, const parameter_syntax& syntax = plain) {
  try {
    const std::u32string chars = utf8_chars(value);
    value_scanner s(chars);
    std::string out;
    for (const auto& [name, text] : read_parameters(s, syntax)) out += "[" + name + "=" + text + "]";
    return out + "@" + std::to_string(s.position());
  } catch (const std::exception& e) {
    const std::string_view text = e.what();
    return "!" + std::string(text.substr(0, text.find('\n')));
  }
}

const std::string token_expected = R"(expected /[^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+/.)";

struct parameters_case {
  std::string_view value;
  std::string want;
};

TEST(read_parameters, lists) {
  const parameters_case cases[] = {
      // No ";": nothing is read, not even white space.
      {"", "@0"},
      {" ;a=1", "@0"},
      {"x;a=1", "@0"},
      {";a=1", "[a=1]@4"},
      {";a=1;b=2", "[a=1][b=2]@8"},
      // White space after the ";" and after the value, folded or not; not before "=".
      {"; a=1 ;\tb=2\t", "[a=1][b=2]@12"},
      {";\r\n a=1\r\n\t;b=2", "[a=1][b=2]@14"},
      // A CR LF that no blank follows is no white space: the reading stops before it.
      {";a=1\r\n;b=2", "[a=1]@4"},
      {";a=1\r\n", "[a=1]@4"},
      // Repeats are kept, in order, names as written: the grammar picks the winner.
      {";a=1;A=2;a=3", "[a=1][A=2][a=3]@12"},
      // A token value is as written; anything else is the grammar's quoted string.
      {";a=x-Y.z", "[a=x-Y.z]@8"},
      {";a=\"b c;d\"", "[a=<b c;d>]@10"},
      {";a=\"\"", "[a=<>]@5"},
      // The reading stops at the first character that is no ";".
      {";a=1 b", "[a=1]@5"},
      {";a=1,b=2", "[a=1]@4"},
      {";a=\"q\"x", "[a=<q>]@6"},
      // Characters past ASCII are token characters.
      {";n\xc3\xa9=caf\xc3\xa9", "[n\xc3\xa9=caf\xc3\xa9]@8"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.value), c.want) << c.value;
}

TEST(read_parameters, failures) {
  const parameters_case cases[] = {
      {";", "!Error on line 1, column 2: " + token_expected},
      {"; ", "!Error on line 1, column 3: " + token_expected},
      {";;a=1", "!Error on line 1, column 2: " + token_expected},
      {";=1", "!Error on line 1, column 2: " + token_expected},
      {";a=1;", "!Error on line 1, column 6: " + token_expected},
      {";a", R"(!Error on line 1, column 3: expected "=".)"},
      {";a =1", R"(!Error on line 1, column 3: expected "=".)"},
      {";a=", "!Error on line 1, column 4: expected quoted string."},
      {";a= 1", "!Error on line 1, column 4: expected quoted string."},
      {";a=\"open", "!Error on line 1, column 4: expected quoted string."},
      {";a=1;b=,", "!Error on line 1, column 8: expected quoted string."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.value), c.want) << c.value;
}

TEST(read_parameters, a_missing_name_fails_as_the_grammar_says) {
  // The grammar's own failure comes first, and only where a name is missing.
  const parameters_case cases[] = {
      {";", "!no name"},
      {"; ", "!no name"},
      {";a=1;;b=2", "!no name"},
      {";=1", "!no name"},
      {";a", R"(!Error on line 1, column 3: expected "=".)"},
      {";a=", "!Error on line 1, column 4: expected quoted string."},
      {";a=1; b=\"2\"", "[a=1][b=<2>]@11"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.value, strict), c.want) << c.value;
}

TEST(read_parameters, failures_carry_the_parser_name) {
  const auto read = [](std::u32string_view value) {
    return run_parser("test value", value, [](value_scanner& s) { return read_parameters(s, plain); });
  };
  EXPECT_THAT(
      [&] { read(U";a=\x01"); },
      ThrowsMessage<span_error>(StrEq("Error on line 1, column 4: Invalid test value: expected quoted string.\n"
                                      "  ╷\n"
                                      "1 │ ;a=\x01\n"
                                      "  │    ^\n"
                                      "  ╵")));
}

TEST(lws_pattern, white_space_folded_or_not) {
  struct lws_case {
    std::u32string_view rest;
    std::size_t want;
  };
  const lws_case cases[] = {
      {U"", 0},
      {U"x", 0},
      {U" ", 1},
      {U"\t \tx", 3},
      {U"\r\n", 0},
      {U"\r\n x", 3},
      {U" \r\n\t\r\n ", 7},
      {U" \r\nx", 1},
      {U"\r\n\r\n ", 0},
      {U"\n ", 0},
      {U" \r \t", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(lws_pattern.match(c.rest), c.want) << to_utf8(c.rest);
}

}  // namespace
}  // namespace ruelle::parse
