/*
 * Checks the media type parser, its failure texts and the writer that turns a parsed value back
 * into text. Most tests go through two helpers: render flattens a parsed value into one line, and
 * parse_outcome returns either that line or the column and message of the failure, so that a table
 * row needs only two strings. Separate tests pin the whole drawn diagnostic, where caret position
 * and tab width matter. The last tests feed parser output to to_string and with_parameter, and in
 * part back to the parser, so they rely on the parsing rules checked first.
 */
#include "src/parse/media_type.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "src/parse/scanner.h"

namespace ruelle::parse {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr std::string_view token_expected =
    "Invalid media type: expected /[^()<>@,;:\"\\\\/[\\]?={} \\t\\x00-\\x1F\\x7F]+/.";

// A parsed media type as one canonical line: type/subtype then [name=value] per parameter.
std::string render(const media_type& m) {
  // Values go in raw, without quotes or escapes, so a row shows the unescaped value itself.
  // Parameters come in stored order, which makes a change of order visible too.
  std::string out = m.type + "/" + m.subtype;
  for (const auto& [name, value] : m.parameters) out += " [" + name + "=" + value + "]";
  return out;
}

// The result of parsing a request header value, or its failure as "col N: message".
std::string parse_outcome(std::string_view value) {
  // Only span_error becomes text; an exception of another type leaves the helper and fails the
  // test. start() counts from zero, hence the + 1: "text" fails at start 4 and reads "col 5".
  try {
    return render(parse_media_type_bytes(value));
  } catch (const span_error& e) {
    return "col " + std::to_string(e.start() + 1) + ": " + e.message();
  }
}

TEST(parse_media_type, accepted_values) {
  struct parse_case {
    std::string_view value;
    std::string_view want;
  };
  // Type and subtype come out in lower case, while parameter names keep their spelling. In the row
  // with x, y and X, the names x and X count as the same: the later one takes over the first place
  // with both its value and its spelling, giving [X=3] [y=2].
  const parse_case cases[] = {
      {"text/plain", "text/plain"},
      {"TEXT/Plain", "text/plain"},
      {"text/plain ; charset=utf-8", "text/plain [charset=utf-8]"},
      {"text/plain;charset=utf-8", "text/plain [charset=utf-8]"},
      {"  text/html", "text/html"},
      {"text/html  ", "text/html"},
      // Token values stay exactly as written; quoted ones lose their quotation marks.
      {"multipart/form-data; boundary=AbC-123", "multipart/form-data [boundary=AbC-123]"},
      {"multipart/form-data; boundary=\"a b:c\"", "multipart/form-data [boundary=a b:c]"},
      {"multipart/form-data; BOUNDARY=abc", "multipart/form-data [BOUNDARY=abc]"},
      {"a/b; x=\"\"", "a/b [x=]"},
      {"a/b; x=\"q\\\"uo\\\\te\"", "a/b [x=q\"uo\\te]"},
      // White space is allowed after ";" and after each parameter, folded or not.
      {"a/b; x=1 ;y=2", "a/b [x=1] [y=2]"},
      {"a/b;\r\n\tx=1\r\n ;y=2", "a/b [x=1] [y=2]"},
      // A later value replaces the earlier one in its place.
      {"a/b; x=1; y=2; X=3", "a/b [X=3] [y=2]"},
      // Request header bytes are one character each: latin1 comes out as UTF-8.
      {"a/b; x=caf\xE9", "a/b [x=caf\xC3\xA9]"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.value), c.want) << c.value;
}

TEST(parse_media_type, failures) {
  struct failure_case {
    std::string_view value;
    std::string want;
  };
  // A std::string copy, because a string_view cannot be joined to a literal with +.
  const std::string token(token_expected);
  // The column is where the expected item should have begun. "multipart/form-data; boundary" has
  // 29 characters, so the missing "=" is reported at column 30, just past the end. A faulty quoted
  // string is reported at its opening quote (column 8 in these rows), wherever inside it the fault
  // lies; in the row that ends with a backslash and a quote, that quote is escaped and the string
  // never closes.
  const failure_case cases[] = {
      {"", "col 1: " + token},
      {"text", "col 5: Invalid media type: expected \"/\"."},
      // No white space around "/": the slash is missing at the space.
      {"text / plain", "col 5: Invalid media type: expected \"/\"."},
      {"text/ plain", "col 6: " + token},
      {"text/plain;;", "col 12: " + token},
      {"text/plain;\t;", "col 13: " + token},
      {"multipart/form-data; boundary", "col 30: Invalid media type: expected \"=\"."},
      {"a/b; x =1", "col 7: Invalid media type: expected \"=\"."},
      {"a/b; x=", "col 8: Invalid media type: expected quoted string."},
      {"a/b; x= 1", "col 8: Invalid media type: expected quoted string."},
      {"a/b; x=\"open", "col 8: Invalid media type: expected quoted string."},
      {"a/b; x=\"tab\tinside\"", "col 8: Invalid media type: expected quoted string."},
      {"a/b; x=\"ends\\\"", "col 8: Invalid media type: expected quoted string."},
      {"a/b; x=1 2", "col 10: Invalid media type: expected no more input."},
      {"a/b c", "col 5: Invalid media type: expected no more input."},
      // A CR LF must be followed by a blank to count as white space.
      {"a/b\r\n", "col 4: Invalid media type: expected no more input."},
      {"a/b,c/d", "col 4: Invalid media type: expected no more input."},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.value), c.want) << c.value;
}

TEST(parse_media_type, diagnostic_of_a_double_semicolon) {
  // Eleven characters precede the second semicolon, so the caret has eleven spaces before it,
  // after the gutter that both lines share.
  EXPECT_THAT([] { parse_media_type_bytes("text/plain;;"); },
              ThrowsMessage<span_error>(StrEq("Error on line 1, column 12: " + std::string(token_expected) +
                                              "\n"
                                              "  ╷\n"
                                              "1 │ text/plain;;\n"
                                              "  │            ^\n"
                                              "  ╵")));
}

TEST(parse_media_type, diagnostic_of_a_missing_equals_sign) {
  // The caret stands one place after the last character, under nothing: 29 spaces for column 30.
  EXPECT_THAT([] { parse_media_type_bytes("multipart/form-data; boundary"); },
              ThrowsMessage<span_error>(StrEq("Error on line 1, column 30: Invalid media type: expected \"=\".\n"
                                              "  ╷\n"
                                              "1 │ multipart/form-data; boundary\n"
                                              "  │ " +
                                              std::string(29, ' ') +
                                              "^\n"
                                              "  ╵")));
}

TEST(parse_media_type, diagnostic_of_an_empty_value) {
  // Even with nothing to draw, the value line and its gutter are there, and the caret is in the
  // first place.
  EXPECT_THAT([] { parse_media_type_bytes(""); },
              ThrowsMessage<span_error>(
                  StrEq("Error on line 1, column 1: " + std::string(token_expected) + "\n  ╷\n1 │ \n  │ ^\n  ╵")));
}

TEST(parse_media_type, diagnostic_with_a_tab) {
  // The tab counts as one character for the column but is drawn as four spaces. Twelve characters
  // come before the second semicolon, so the column is 13, while the caret needs 12 + 3 = 15
  // spaces.
  EXPECT_THAT([] { parse_media_type_bytes("text/plain;\t;"); },
              ThrowsMessage<span_error>(StrEq("Error on line 1, column 13: " + std::string(token_expected) +
                                              "\n"
                                              "  ╷\n"
                                              "1 │ text/plain;    ;\n"
                                              "  │ " +
                                              std::string(15, ' ') +
                                              "^\n"
                                              "  ╵")));
}

TEST(parse_media_type, long_value_is_drawn_whole) {
  // The part before the y run has 14 characters, so the run ends after 514, the space is the 515th
  // and z the 516th. The space is accepted after a parameter value; z is what fails.
  const std::string value = "text/plain; x=" + std::string(500, 'y') + " z";
  EXPECT_THAT(
      [&] { parse_media_type_bytes(value); },
      ThrowsMessage<span_error>(StrEq("Error on line 1, column 516: Invalid media type: expected no more input.\n"
                                      "  ╷\n"
                                      "1 │ " +
                                      value +
                                      "\n"
                                      "  │ " +
                                      std::string(515, ' ') +
                                      "^\n"
                                      "  ╵")));
}

TEST(parse_media_type, utf8_part_header_counts_characters) {
  // "é" is one position in a decoded part header (two bytes), so the failure is at column 8.
  try {
    parse_media_type_utf8("a/b; \xC3\xA9=");
    // Without this, a parser that accepted the value would pass the test, as the checks are all in
    // the handler.
    FAIL() << "no failure";
  } catch (const span_error& e) {
    // Zero-based, so 7 is column 8. Counting bytes would give 8 here, because the name takes two.
    EXPECT_EQ(e.start(), 7u);
    EXPECT_EQ(e.message(), "Invalid media type: expected quoted string.");
  }
  // The same bytes come out as went in. Read as request header bytes, each é would become two
  // characters instead.
  EXPECT_EQ(render(parse_media_type_utf8("a/b; n=\xC3\xA9t\xC3\xA9")), "a/b [n=\xC3\xA9t\xC3\xA9]");
}

TEST(media_type, parameter_lookup_ignores_case) {
  const media_type m = parse_media_type_bytes("multipart/form-data; BOUNDARY=abc");
  EXPECT_EQ(m.parameter("boundary"), "abc");
  EXPECT_EQ(m.parameter("Boundary"), "abc");
  // A name that is not there gives nullopt, not an empty string.
  EXPECT_EQ(m.parameter("charset"), std::nullopt);
}

TEST(to_string, normal_form) {
  struct write_case {
    media_type m;
    std::string_view want;
  };
  // A value is quoted only if it holds a character that a token cannot have. Inside the quotes a
  // backslash goes before quotes, backslashes and control characters, the tab and U+007F included,
  // but not before a space: "two words" needs quotes and no escape.
  const write_case cases[] = {
      {{"text", "plain", {}}, "text/plain"},
      {{"text", "plain", {{"charset", "utf-8"}}}, "text/plain; charset=utf-8"},
      {{"a", "b", {{"x", ""}}}, "a/b; x="},
      {{"a", "b", {{"x", "two words"}}}, "a/b; x=\"two words\""},
      {{"a", "b", {{"x", "say \"hi\""}}}, "a/b; x=\"say \\\"hi\\\"\""},
      {{"a", "b", {{"x", "tab\there"}, {"y", "del\x7F"}}}, "a/b; x=\"tab\\\there\"; y=\"del\\\x7F\""},
      {{"a", "b", {{"x", "back\\slash"}}}, "a/b; x=\"back\\\\slash\""},
      // Characters above U+007F are token characters: no quotes.
      {{"a", "b", {{"x", "caf\xC3\xA9"}}}, "a/b; x=caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.m), c.want) << render(c.m);
}

TEST(to_string, round_trips_through_the_parser) {
  const std::string_view values[] = {
      "multipart/form-data; boundary=\"----=_Part 1\"",
      "multipart/form-data; boundary=----WebKitFormBoundaryAbC",
      "text/plain; charset=UTF-8; format=flowed",
      "a/b; x=\"a b\"",
      "a/b; x=\"ctl\\\x01\"",
      "a/b; x=\"back\\\\slash\"",
      "a/b; x=\"ends with\\\\\"",
  };
  for (auto value : values) {
    const media_type parsed = parse_media_type_bytes(value);
    const std::string written = to_string(parsed);
    // The two parsed forms are compared, not the texts, since the writer may drop quotes or change
    // the case of the type.
    EXPECT_EQ(render(parse_media_type_bytes(written)), render(parsed)) << value << " -> " << written;
  }
  // The writer's own form is stable: a quoted boundary comes back quoted, a token as written.
  EXPECT_EQ(to_string(parse_media_type_bytes("Multipart/Form-Data; boundary=\"a b\"")),
            "multipart/form-data; boundary=\"a b\"");
  // AbC is made of token characters only, so its quotes are not written again.
  EXPECT_EQ(to_string(parse_media_type_bytes("multipart/form-data; boundary=\"AbC\"")),
            "multipart/form-data; boundary=AbC");
  // An empty value is written with nothing after "=" (which the grammar itself would not
  // read back: a value must be a token or a quoted string).
  EXPECT_EQ(to_string(parse_media_type_bytes("a/b; x=\"\"")), "a/b; x=");
}

// The name is matched without regard to case. A replaced parameter keeps its place but takes the
// spelling of the name passed in, so CHARSET becomes charset and still comes before format; a new
// one goes at the end.
TEST(with_parameter, replaces_in_place_or_appends) {
  const media_type m = parse_media_type_bytes("text/plain; CHARSET=latin1; format=flowed");
  EXPECT_EQ(to_string(with_parameter(m, "charset", "utf-8")), "text/plain; charset=utf-8; format=flowed");
  EXPECT_EQ(to_string(with_parameter(parse_media_type_bytes("text/html"), "charset", "utf-8")),
            "text/html; charset=utf-8");
  EXPECT_EQ(to_string(m), "text/plain; CHARSET=latin1; format=flowed");  // the original is untouched
}

}  // namespace
}  // namespace ruelle::parse
