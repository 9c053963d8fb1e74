/*
 * Checks the parser of content-disposition values and the choice of a form field's name from a
 * part's headers. The grammar table runs every value through one helper that flattens either the
 * parsed value or the failure into a string, so accepted and refused inputs stand side by side.
 * Separate tests pin the full diagnostic with its drawing, the way columns are counted, and which
 * headers give a name.
 */
#include "src/forms/disposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "src/parse/scanner.h"

namespace ruelle::forms {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// "type;name=value;..." for a parsed value, or "!" and the failure's first line.
std::string outcome(std::string_view utf8_value) {
  try {
    const disposition d = parse_disposition_utf8(utf8_value);
    std::string out = d.type;
    // Nothing is escaped, so a value containing ";" or "=" would look like further parameters in
    // the flattened text.
    for (const auto& [name, value] : d.parameters) out += ";" + name + "=" + value;
    return out;
  } catch (const std::exception& e) {
    const std::string_view text = e.what();
    // A parse failure's text goes on with a drawing of the input, which is cut off here. A text
    // without a newline is kept whole, because find then gives npos.
    return "!" + std::string(text.substr(0, text.find('\n')));
  }
}

// The pattern is part of the message and is compared as plain text; no regular expression is run
// here.
const std::string token_expected = R"(expected /[^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+/.)";

struct disposition_case {
  std::string_view value;
  std::string want;
};

// In a quoted value a backslash gives the next character, so "a\b" reads as ab, and even a tab is
// allowed after it, though not a bare one. A quote cannot be escaped: in "a\"b" the value ends at
// the second quote, with the backslash kept, and the b at column 21 is refused. A repeated name
// takes its last value, and names differing in case are separate parameters.
TEST(disposition, grammar) {
  const disposition_case cases[] = {
      {R"(form-data; name="a")", "form-data;name=a"},
      {"form-data;name=a", "form-data;name=a"},
      {R"(form-data; name=a; filename="x y.txt")", "form-data;name=a;filename=x y.txt"},
      {" \t form-data; name=a", "form-data;name=a"},
      {"\r\n form-data; name=a", "form-data;name=a"},
      {"form-data;\r\n\tname=a \r\n ; x=y \t", "form-data;name=a;x=y"},
      {"form-data; name=a; name=b; Name=c", "form-data;name=b;Name=c"},
      {R"(form-data; name="")", "form-data;name="},
      {"form-data; name=\xc3\xa9t\xc3\xa9", "form-data;name=\xc3\xa9t\xc3\xa9"},
      {"form-data; name=\"\xc3\xa9 t\xc3\xa9\"", "form-data;name=\xc3\xa9 t\xc3\xa9"},
      {R"(form-data; name="a\\b")", R"(form-data;name=a\b)"},
      {R"(form-data; name="a\b")", "form-data;name=ab"},
      {"form-data; name=\"a\\\tb\"", "form-data;name=a\tb"},
      {R"(form-data; name="a\")", R"(form-data;name=a\)"},
      // Another type stops the reading: the rest is not looked at.
      {"attachment; name=a", "attachment"},
      {"attachment ;;; \"", "attachment"},
      {"Form-Data; name=a", "Form-Data"},
      // Failures, at their column.
      {"", "!Error on line 1, column 1: " + token_expected},
      {"; name=a", "!Error on line 1, column 1: " + token_expected},
      {"form-data; name=", "!Error on line 1, column 17: expected quoted string."},
      {"form-data; name=a; x=", "!Error on line 1, column 22: expected quoted string."},
      {"form-data; name = a", R"(!Error on line 1, column 16: expected "=".)"},
      {"form-data; name =a", R"(!Error on line 1, column 16: expected "=".)"},
      {"form-data; name= a", "!Error on line 1, column 17: expected quoted string."},
      {"form-data; name", R"(!Error on line 1, column 16: expected "=".)"},
      {R"(form-data; name="a\"b")", "!Error on line 1, column 21: expected no more input."},
      {"form-data; name=\"a\tb\"", "!Error on line 1, column 17: expected quoted string."},
      {"form-data; name=\"a\\\nb\"", "!Error on line 1, column 17: expected quoted string."},
      {R"(form-data; name="open)", "!Error on line 1, column 17: expected quoted string."},
      {"form-data ; name=a", "!Error on line 1, column 10: expected no more input."},
      {"form-data ", "!Error on line 1, column 10: expected no more input."},
      {"form-data; name=a b", "!Error on line 1, column 19: expected no more input."},
      {"form-data; name=a,b", "!Error on line 1, column 18: expected no more input."},
      {R"(form-data; name="a"x)", "!Error on line 1, column 20: expected no more input."},
      {"form-data/x", "!Error on line 1, column 10: expected no more input."},
      // A ";" without a parameter name.
      {"form-data;", "!Missing value: parameter name expected"},
      {"form-data; ", "!Missing value: parameter name expected"},
      {"form-data; name=a;", "!Missing value: parameter name expected"},
      {"form-data;; name=a", "!Missing value: parameter name expected"},
      {"form-data; =a", "!Missing value: parameter name expected"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.value), c.want) << c.value;
}

TEST(disposition, diagnostic_is_drawn_without_prefix) {
  // The input has 16 characters, so the failure at its end is reported at column 17 and the caret
  // stands one place past the last character.
  EXPECT_THAT([] { parse_disposition_utf8("form-data; name="); },
              ThrowsMessage<parse::span_error>(StrEq("Error on line 1, column 17: expected quoted string.\n"
                                                     "  ╷\n"
                                                     "1 │ form-data; name=\n"
                                                     "  │                 ^\n"
                                                     "  ╵")));
  // A missing parameter name is another type of failure, with neither position nor drawing.
  EXPECT_THAT([] { parse_disposition_utf8("form-data; name=a;"); },
              ThrowsMessage<missing_value_error>(StrEq("Missing value: parameter name expected")));
}

TEST(disposition, positions_count_characters) {
  // "é" is two bytes but one character.
  EXPECT_EQ(outcome("form-data; n\xc3\xa9 =a"), R"(!Error on line 1, column 14: expected "=".)");
}

// The type and the parameter name must match in exact case, and the value is returned as it
// stands: spaces are kept and %20 is not decoded.
TEST(form_field_name, selection) {
  struct selection_case {
    std::string_view disposition;  // empty: no content-disposition header
    // An empty name is still a name: name="" gives an empty string, while a part with no usable
    // name gives nullopt.
    std::optional<std::string> want;
  };
  const selection_case cases[] = {
      {"", std::nullopt},
      {R"(form-data; name="user")", "user"},
      {R"(form-data; name="a"; filename="f.txt")", "a"},
      {R"(form-data; name=" a%20b ")", " a%20b "},
      {R"(form-data; name="")", ""},
      {"attachment; name=a", std::nullopt},
      {"Form-data; name=a", std::nullopt},
      {"form-data; Name=a", std::nullopt},
      {R"(form-data; filename="f.txt")", std::nullopt},
      {"form-data", std::nullopt},
  };
  for (const auto& c : cases) {
    // The unrelated header is there in every case, so the first row tests a part that has headers
    // but no disposition.
    part_headers headers{{"content-type", "text/plain"}};
    if (!c.disposition.empty()) headers.emplace("content-disposition", c.disposition);
    EXPECT_EQ(form_field_name(headers), c.want) << c.disposition;
  }
  const part_headers broken{{"content-disposition", "form-data; name="}};
  // A malformed header is a failure and must not pass for a part without a name.
  EXPECT_THROW(form_field_name(broken), parse::span_error);
}

}  // namespace
}  // namespace ruelle::forms
