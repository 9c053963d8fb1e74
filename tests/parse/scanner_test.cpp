/*
 * Checks the scanner that grammars are built on, from the character rules up to run_parser, which
 * runs a grammar over a value and adds the parser's name to its failures. Positions are counted in
 * code points from zero, and in the diagnostics they become columns from one. The value_scanner
 * tests follow one cursor and its last match through hits and misses, because fail takes its span
 * from that state. The helper excerpt builds the drawn part of a diagnostic, and span_error_of
 * hands back a caught failure so that its parts can be checked one by one.
 */
#include "src/parse/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ruelle::parse {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The excerpt under the position line, for a value and its caret line.
std::string excerpt(std::string_view drawn_value, std::string_view caret_line) {
  // Both gutters are four columns wide, so a caret's offset in caret_line is its offset in
  // drawn_value. The caller must pass the value as drawn, with each tab already widened to four
  // spaces.
  return "\n  ╷\n1 │ " + std::string(drawn_value) + "\n  │ " + std::string(caret_line) + "\n  ╵";
}

// Runs f, which must throw span_error, and returns it.
template <class F>
span_error span_error_of(F f) {
  try {
    f();
  } catch (const span_error& e) {
    return e;
  }
  ADD_FAILURE() << "no span_error thrown";
  return span_error(U"", "", 0, 0);
}

TEST(draw_diagnostic, position_line_and_excerpt) {
  struct draw_case {
    std::u32string_view value;
    std::size_t start, length;
    std::string want;
  };
  // Carets cover the drawn width of the span. In "a\tb\tc" with start 0 and length 3, the span is
  // a, tab and b, which takes 1 + 4 + 1 = 6 carets. In "a;\t;" with start 3, the caret has 2 + 4 =
  // 6 spaces before it.
  const draw_case cases[] = {
      // An empty span gets one caret under its start.
      {U"text/plain;;", 11, 0, "Error on line 1, column 12: m" + excerpt("text/plain;;", "           ^")},
      // Just after the end of the value.
      {U"abc", 3, 0, "Error on line 1, column 4: m" + excerpt("abc", "   ^")},
      {U"", 0, 0, "Error on line 1, column 1: m" + excerpt("", "^")},
      {U"Sun, 006 Nov", 5, 3, "Error on line 1, column 6: m" + excerpt("Sun, 006 Nov", "     ^^^")},
      // A tab before the start moves the carets three more columns.
      {U"a;\t;", 3, 0, "Error on line 1, column 4: m" + excerpt("a;    ;", "      ^")},
      // A tab inside the span widens it by three carets; one after the span changes nothing.
      {U"a\tb\tc", 0, 3, "Error on line 1, column 1: m" + excerpt("a    b    c", "^^^^^^")},
      // Non-ASCII characters are one position each and are drawn as UTF-8.
      {U"caf\u00e9 x", 5, 1, "Error on line 1, column 6: m" + excerpt("café x", "     ^")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draw_diagnostic(c.value, "m", c.start, c.length), c.want)
        << to_utf8(c.value) << " start " << c.start;
  }
}

TEST(draw_diagnostic, long_value_is_drawn_whole) {
  const std::u32string value(600, U'x');
  const std::string drawn = draw_diagnostic(value, "m", 599, 1);
  EXPECT_EQ(drawn, "Error on line 1, column 600: m" + excerpt(std::string(600, 'x'), std::string(599, ' ') + "^"));
}

TEST(span_error, what_is_the_diagnostic_and_message_is_alone) {
  const span_error e(U"abc", "boom.", 1, 2);
  EXPECT_EQ(e.message(), "boom.");
  // what() is the complete drawing for the same four arguments, while message() stays free of
  // position and excerpt.
  EXPECT_STREQ(e.what(), draw_diagnostic(U"abc", "boom.", 1, 2).c_str());
  EXPECT_EQ(e.start(), 1u);
  EXPECT_EQ(e.length(), 2u);
  EXPECT_EQ(e.value(), U"abc");
}

TEST(format_error, what_has_the_kind_prefix) {
  const format_error e("invalid day '31' for month '2'.");
  // The prefix is in what() only. message() leaves it out, so a text built from the message can
  // carry the prefix just once.
  EXPECT_STREQ(e.what(), "FormatError: invalid day '31' for month '2'.");
  EXPECT_EQ(e.message(), "invalid day '31' for month '2'.");
}

TEST(value_scanner, expectation_failures_name_the_item) {
  struct expect_case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*run)(value_scanner&);
    std::string_view message;
  };
  const expect_case cases[] = {
      {"literal", [](value_scanner& s) { s.expect(U"="); }, "expected \"=\"."},
      {"literal with space", [](value_scanner& s) { s.expect(U" GMT"); }, "expected \" GMT\"."},
      {"backslash doubled", [](value_scanner& s) { s.expect(U"a\\b"); }, R"(expected "a\\b".)"},
      {"quote escaped", [](value_scanner& s) { s.expect(U"\""); }, R"(expected "\"".)"},
      {"pattern", [](value_scanner& s) { s.expect(token_pattern); },
       R"(expected /[^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+/.)"},
      {"named", [](value_scanner& s) { s.expect(token_pattern, "quoted string"); }, "expected quoted string."},
      {"named literal", [](value_scanner& s) { s.expect(U"x", "thing"); }, "expected thing."},
      {"end", [](value_scanner& s) { s.expect_end(); }, "expected no more input."},
  };
  for (const auto& c : cases) {
    value_scanner s(U"ab;c");
    // Moving past "ab" first makes the expected start 2, which tells the cursor's position from a
    // default of 0. Each expectation then fails at the ";".
    s.expect(U"ab");
    const span_error e = span_error_of([&] { c.run(s); });
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(e.start(), 2u) << c.name;
    EXPECT_EQ(e.length(), 0u) << c.name;
    // A failed expectation leaves the cursor where it was.
    EXPECT_EQ(s.position(), 2u) << c.name;
  }
}

TEST(value_scanner, scan_moves_past_a_match_and_records_it) {
  value_scanner s(U"abc;def");
  EXPECT_TRUE(s.scan(token_pattern));
  EXPECT_EQ(s.last_match(), U"abc");
  EXPECT_EQ(s.position(), 3u);
  EXPECT_FALSE(s.scan(token_pattern));  // a miss clears the last match
  EXPECT_EQ(s.last_match(), U"");
  EXPECT_EQ(s.position(), 3u);
  EXPECT_TRUE(s.scan(U""));  // an empty match counts
  EXPECT_EQ(s.position(), 3u);
  EXPECT_TRUE(s.scan(U";"));
  // peek does not consume: the scan after it still finds "def" and reaches the end.
  EXPECT_EQ(s.peek(), U'd');
  EXPECT_TRUE(s.scan(token_pattern));
  EXPECT_TRUE(s.at_end());
  EXPECT_NO_THROW(s.expect_end());
}

TEST(value_scanner, fail_marks_the_last_match_while_it_counts) {
  value_scanner s(U"key=value");
  s.expect(token_pattern);
  // The last match is "key", so the span is 0 to 3 although the cursor already stands at 3.
  span_error e = span_error_of([&] { s.fail("bad key."); });
  EXPECT_EQ(e.message(), "bad key.");
  EXPECT_EQ(e.start(), 0u);
  EXPECT_EQ(e.length(), 3u);

  // After a miss there is no last match: the empty span at the cursor.
  EXPECT_FALSE(s.scan(U":"));
  e = span_error_of([&] { s.fail("no colon."); });
  EXPECT_EQ(e.start(), 3u);
  EXPECT_EQ(e.length(), 0u);
}

// A grammar for run_parser tests: a token, then "/".
int token_then_slash(value_scanner& s) {
  // For "text" the token takes all four characters, so the missing slash is reported at start 4,
  // column 5.
  s.expect(token_pattern);
  s.expect(U"/");
  return 0;
}

TEST(run_parser, prefixes_span_failures_with_the_parser_name) {
  EXPECT_THAT([] { run_parser("media type", U"text", token_then_slash); },
              ThrowsMessage<span_error>(StrEq("Error on line 1, column 5: Invalid media type: expected \"/\"." +
                                              excerpt("text", "    ^"))));
  const span_error e = span_error_of([] { run_parser("media type", U"text", token_then_slash); });
  // The parser's name goes into the message itself; start and value stay as the scanner reported
  // them.
  EXPECT_EQ(e.message(), "Invalid media type: expected \"/\".");
  EXPECT_EQ(e.start(), 4u);
  EXPECT_EQ(e.value(), U"text");
}

TEST(run_parser, quotes_the_value_in_format_failures) {
  // The return type is written out because run_parser takes its result type from the grammar and
  // this one only throws.
  const auto bad_day = [](value_scanner& s) -> int { s.fail_format("invalid day '31' for month '2'."); };
  // A format failure has no position or excerpt. The value is quoted after the parser's name
  // instead, with the "FormatError: " prefix once at the front.
  EXPECT_THAT([&] { run_parser("HTTP date", U"Sun, 31 F\u00e9b", bad_day); },
              ThrowsMessage<format_error>(
                  StrEq("FormatError: Invalid HTTP date \"Sun, 31 F\u00e9b\": invalid day '31' for month '2'.")));
}

TEST(run_parser, passes_other_failures_and_results_through) {
  // logic_error is neither of the two failure types that run_parser rewrites, so its text must
  // arrive without a prefix.
  const auto other = [](value_scanner&) -> int { throw std::logic_error("other"); };
  EXPECT_THAT([&] { run_parser("HTTP date", U"x", other); }, ThrowsMessage<std::logic_error>(StrEq("other")));
  const auto token = [](value_scanner& s) {
    s.expect(token_pattern);
    return to_utf8(s.last_match());
  };
  EXPECT_EQ(run_parser("n", U"abc", token), "abc");
}

TEST(is_token_char, all_byte_values) {
  const std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
  for (unsigned c = 0; c < 256; ++c) {
    // The first comparison already rules out control characters and the space, and 0x7F is ruled
    // out by itself. Bytes from 0x80 up are token characters.
    const bool want = c > 0x20 && c != 0x7F && separators.find(static_cast<char>(c)) == std::string_view::npos;
    EXPECT_EQ(is_token_char(static_cast<char32_t>(c)), want) << "byte " << c;
  }
  EXPECT_TRUE(is_token_char(U'\u00e9'));
  EXPECT_TRUE(is_token_char(U'\u2028'));
  EXPECT_TRUE(is_token_char(U'\U0001F600'));
}

TEST(token_pattern, matches_the_longest_run_of_token_chars) {
  // match gives a length in code points: "café" below counts 4, not its 5 UTF-8 bytes. Where no
  // token character comes first the result is npos, not 0, since a length of 0 would count as an
  // empty match.
  EXPECT_EQ(token_pattern.match(U"form-data; name"), 9u);
  EXPECT_EQ(token_pattern.match(U"caf\u00e9/x"), 4u);
  EXPECT_EQ(token_pattern.match(U";x"), std::u32string_view::npos);
  EXPECT_EQ(token_pattern.match(U""), std::u32string_view::npos);
}

TEST(text_helpers, latin1_chars_and_to_utf8) {
  // Each latin1 byte has the same number as its code point, so no input byte can fail.
  EXPECT_EQ(latin1_chars("a\xE9\xFF"), U"a\u00e9\u00ff");
  EXPECT_EQ(to_utf8(U"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Code points UTF-8 cannot carry come out as U+FFFD.
  EXPECT_EQ(to_utf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ruelle::parse
