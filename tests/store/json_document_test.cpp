/*
 * Feeds JSON texts through parse_json and write_json and compares the result, or the thrown
 * message, with the exact text wanted. Many inputs sit in tables, and the loop below a table
 * prints the input that went wrong. The round trips look at written text alone, so a fault in
 * either half shows up there; the refusals and the list of accepted forms test the parser without
 * the writer. The last tests work on json_document itself: looking members up by name, and
 * building nodes by hand before writing them.
 */
#include "src/store/json_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle::store {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

std::string round_trip(std::string_view text) { return write_json(parse_json(text)); }

// The written form has no whitespace, so these cases show what parsing must not lose: member
// order, as in b, a, c, and a number's spelling. Going through a double would turn
// 18446744073709551615 and 18446744073709551616 into one value.
TEST(parse_json, round_trips_keep_members_order_and_numbers) {
  struct round_trip_case {
    std::string_view input;
    std::string_view want;
  };
  const round_trip_case cases[] = {
      {"{}", "{}"},
      {" \t\r\n{ } \n", "{}"},
      {"[]", "[]"},
      {R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})"},
      {"{\n  \"z\" : [ 1 , 2 ] ,\n  \"a\" : { }\n}", R"({"z":[1,2],"a":{}})"},
      // Numbers keep their source text.
      {"[1.0,-0.0,1e2,1E+2,0.5e-3,-12.50]", "[1.0,-0.0,1e2,1E+2,0.5e-3,-12.50]"},
      {"[12345678901234567890123,-12345678901234567890123]", "[12345678901234567890123,-12345678901234567890123]"},
      {"[9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616]",
       "[9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616]"},
      {"[0.1000000000000000055511151231257827]", "[0.1000000000000000055511151231257827]"},
      // An integer reaches us as a value: -0 without a fraction is 0.
      {"[-0,0,-1]", "[0,0,-1]"},
      {"[true,false,null,\"\"]", R"([true,false,null,""])"},
      // Escapes are decoded, then written in the compact form.
      {R"(["\u00e9\/\u0041\t\u001F\uD83D\uDD11"])", "[\"\xC3\xA9/A\\t\\u001f\xF0\x9F\x94\x91\"]"},
      {R"({"\u0061":1,"a\u0000":2})", R"({"a":1,"a\u0000":2})"},
      // Unknown members of any kind come back as they were.
      {R"({"alice":{"username":"alice","extra":[{"x":null}]},"note":"x"})",
       R"({"alice":{"username":"alice","extra":[{"x":null}]},"note":"x"})"},
      // Scalars may stand at the top.
      {"\"top\"", "\"top\""},
      {"42", "42"},
      {"null", "null"},
      // A byte-order mark before the value is skipped.
      {"\xEF\xBB\xBF{}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.input), c.want) << c.input;
}

// A later value takes over the whole place and is not merged: in the third case [true] replaces
// {"x":1} yet stays ahead of b. Names are compared within one object, so the k inside a and the k
// beside it do not meet.
TEST(parse_json, a_repeated_name_keeps_the_first_place_and_the_later_value) {
  struct duplicate_case {
    std::string_view input;
    std::string_view want;
  };
  const duplicate_case cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"a":{"x":1},"b":2,"a":[true]})", R"({"a":[true],"b":2})"},
      {R"({"a":{"k":1,"k":2},"k":3})", R"({"a":{"k":2},"k":3})"},  // per object
      {R"({"":1,"":2})", R"({"":2})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},   // names compare after unescaping
      {R"({"a":1,"A":2})", R"({"a":1,"A":2})"},  // case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.input), c.want) << c.input;
}

// Writes m0 to m19999 and then repeats every third name with its value negated, 6667 repeats in
// all. The repeats follow the full run, so each must find its member in an object already large,
// and keep its place there: m3 stays between m2 and m4 but becomes -3.
TEST(parse_json, many_members_with_repeats_past_the_hash_index_threshold) {
  std::string input = "{";
  std::string want = "{";
  constexpr int count = 20000;
  for (int i = 0; i < count; ++i) {
    input += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The value wanted is the one from the second pass: 4 stays 4, 6 becomes -6, and 0 stays 0
    // because an int has no negative zero.
    want += "\"m" + std::to_string(i) + "\":" + std::to_string(i % 3 == 0 ? -i : i) + ",";
  }
  for (int i = 0; i < count; i += 3) input += "\"m" + std::to_string(i) + "\":" + std::to_string(-i) + ",";
  // Members were added with a comma behind them, so the last comma gives way to the closing brace.
  input.back() = '}';
  want.back() = '}';
  EXPECT_EQ(round_trip(input), want);
}

// With a stack frame per level, 200000 levels could exhaust the stack while parsing, writing or
// destroying the document; a round trip takes all three through the full depth. Arrays and objects
// are tried apart.
TEST(parse_json, deep_nesting_neither_recurses_nor_overflows) {
  constexpr std::size_t depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(round_trip(text), text);
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "0" + std::string(depth, '}');
  EXPECT_EQ(round_trip(objects), objects);
}

TEST(parse_json, faults_are_named_with_their_line_and_column) {
  // Named here because the table holds string_views, which the string must outlive. A 1 followed
  // by 400 zeros is past a double's range, and the message quotes just the start of it.
  const std::string long_number = "-1" + std::string(400, '0');
  struct error_case {
    std::string_view input;
    std::string_view want;
  };
  // Inputs holding a NUL byte give their length, since a string_view made from a plain literal
  // ends at the first NUL and the bytes behind it would go untested. In the case with é and €, the
  // two characters of the name take five bytes but two columns, which puts the bare € at column 7.
  const error_case cases[] = {
      {"", "Invalid JSON at line 1, column 1: unexpected end of input; expected a value"},
      {" \n\t", "Invalid JSON at line 2, column 2: unexpected end of input; expected a value"},
      {"{\"a\":1,}", "Invalid JSON at line 1, column 8: unexpected '}'; expected a member name"},
      {"{,}", "Invalid JSON at line 1, column 2: unexpected ','; expected a member name or '}'"},
      {"{\"a\" 1}", "Invalid JSON at line 1, column 6: unexpected '1'; expected ':'"},
      {"{\"a\":1", "Invalid JSON at line 1, column 7: unexpected end of input; expected ',' or '}'"},
      {"[1 2]", "Invalid JSON at line 1, column 4: unexpected '2'; expected ',' or ']'"},
      {"[1,]", "Invalid JSON at line 1, column 4: unexpected ']'; expected a value"},
      {"{} {}", "Invalid JSON at line 1, column 4: unexpected '{'; expected end of input"},
      {"01", "Invalid JSON at line 1, column 2: unexpected '1'; expected end of input"},
      {"// note\n{}", "Invalid JSON at line 1, column 1: unexpected '/'; expected a value"},
      {"[tru]", "Invalid JSON at line 1, column 2: invalid literal; expected true"},
      {"nul", "Invalid JSON at line 1, column 1: invalid literal; expected null"},
      // Numbers.
      {"-", "Invalid JSON at line 1, column 2: unexpected end of input; expected a digit"},
      {"[1.]", "Invalid JSON at line 1, column 4: unexpected ']'; expected a digit"},
      {"[1e+]", "Invalid JSON at line 1, column 5: unexpected ']'; expected a digit"},
      {"[.5]", "Invalid JSON at line 1, column 2: unexpected '.'; expected a value"},
      {"[1e400]", "Invalid JSON at line 1, column 2: number out of range: 1e400"},
      {long_number,
       "Invalid JSON at line 1, column 1: number out of range: -100000000000000000000000000000000000000..."},
      // Strings.
      {"[\"abc", "Invalid JSON at line 1, column 6: unexpected end of input; expected '\"'"},
      {R"(["\ud800"])", "Invalid JSON at line 1, column 3: lone surrogate \\ud800 in a string"},
      {R"(["\udc00\ud800"])", "Invalid JSON at line 1, column 3: lone surrogate \\udc00 in a string"},
      {R"(["\uD83D\u0041"])", "Invalid JSON at line 1, column 3: lone surrogate \\uD83D in a string"},
      {R"(["\q"])", "Invalid JSON at line 1, column 3: invalid escape in a string"},
      {R"(["\u12G4"])",
       "Invalid JSON at line 1, column 3: invalid escape in a string; \\u takes four hexadecimal digits"},
      {"{\"a\":\"x\ny\"}",
       "Invalid JSON at line 1, column 8: control character U+000A in a string; it must be written as an escape"},
      // Columns count characters; a byte that is not UTF-8 is shown as U+FFFD, never as itself.
      {"{\"\xC3\xA9\xE2\x82\xAC\":\xE2\x82\xAC}",
       "Invalid JSON at line 1, column 7: unexpected '\xE2\x82\xAC'; expected a value"},
      {"{\"a\":1}\xE2\x82", "Invalid JSON at line 1, column 8: unexpected '\xEF\xBF\xBD'; expected end of input"},
      {"[\"caf\xE9\"]", "Invalid JSON at line 1, column 6: invalid UTF-8 in a string"},
      {"\x7F", "Invalid JSON at line 1, column 1: unexpected U+007F; expected a value"},
      // A NUL byte is refused wherever it stands; what follows a whole value is not dropped.
      {std::string_view("{\"a\":1}\0{\"lost\":", 16),
       "Invalid JSON at line 1, column 8: unexpected U+0000; expected end of input"},
      {std::string_view("{\"a\":1}\n  \0", 12),
       "Invalid JSON at line 2, column 3: unexpected U+0000; expected end of input"},
      {std::string_view("{\"a\":1,\0\"b\":2}", 15),
       "Invalid JSON at line 1, column 8: unexpected U+0000; expected a member name"},
      {std::string_view("[\"a\0\"]", 6),
       "Invalid JSON at line 1, column 4: control character U+0000 in a string; it must be written as an escape"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { parse_json(c.input); }, ThrowsMessage<json_error>(StrEq(c.want))) << c.input;
  }
}

TEST(parse_json, every_string_escape_and_number_form_reads) {
  // Beside the refusals above: the edges of what is taken.
  const std::string_view taken[] = {
      R"(["\"\\\/\b\f\n\r\t"])",
      R"(["\u0000\uFFFF\uDBFF\uDFFF"])",
      "[0,-0.0e-0,1E+9,123.456e78]",
      "[1e-400]",  // below a double's range: taken, as written
      "\"\xF4\x8F\xBF\xBF\xEE\x80\x80\"",
  };
  for (const auto input : taken) EXPECT_NO_THROW(parse_json(input)) << input;
}

TEST(json_document, find_member_looks_up_exact_names) {
  const json_document document = parse_json(R"({"alice":1,"Alice":2,"":3})");
  // Gives the text of the member's value, or none when the lookup finds nothing; the values here
  // are numbers, so none cannot be mistaken for one.
  const auto value_of = [&](std::string_view name) -> std::string {
    const auto found = document.find_member(document.root(), name);
    return found ? document.text(*found) : "none";
  };
  EXPECT_EQ(value_of("alice"), "1");
  EXPECT_EQ(value_of("Alice"), "2");
  EXPECT_EQ(value_of(""), "3");
  EXPECT_EQ(value_of("ALICE"), "none");
  EXPECT_EQ(value_of("alic"), "none");
}

// A lookup in something other than an object throws json_type_error, whereas a name missing from
// an object just finds nothing, so a caller can tell the two apart.
TEST(json_document, find_member_refuses_values_that_are_not_objects) {
  struct kind_case {
    std::string_view input;
    std::string_view want;
  };
  const kind_case cases[] = {
      {"[]", R"(Cannot look up member "alice" in a JSON array)"},
      {R"("text")", R"(Cannot look up member "alice" in a JSON string)"},
      {"1.5", R"(Cannot look up member "alice" in a JSON number)"},
      {"true", R"(Cannot look up member "alice" in a JSON boolean)"},
      {"null", R"(Cannot look up member "alice" in JSON null)"},
  };
  for (const auto& c : cases) {
    const json_document document = parse_json(c.input);
    EXPECT_THAT([&] { document.find_member(document.root(), "alice"); },
                ThrowsMessage<json_type_error>(StrEq(c.want)))
        << c.input;
  }
  // The name is written as a JSON string, so the text stays on one line.
  const json_document array = parse_json("[]");
  EXPECT_THAT([&] { array.find_member(array.root(), "a\nb\"c"); },
              ThrowsMessage<json_type_error>(StrEq(R"(Cannot look up member "a\nb\"c" in a JSON array)")));
}

// A node made by add_node shows up in the output through the parent it is appended to. Both
// containers are filled before they are hung on the root, and the new members go behind the parsed
// x.
TEST(json_document, built_members_are_written_in_order) {
  json_document document = parse_json(R"({"x":1})");
  const auto user = document.add_node(json_kind::object);
  document.append_member(user, "k", document.add_node(json_kind::string, "v\xC3\xA9"));
  document.append_member(document.root(), "new", user);
  const auto list = document.add_node(json_kind::array);
  document.append_element(list, document.add_node(json_kind::null, "null"));
  document.append_member(document.root(), "list", list);
  EXPECT_EQ(write_json(document), "{\"x\":1,\"new\":{\"k\":\"v\xC3\xA9\"},\"list\":[null]}");
  // A default document already has an empty object as its root.
  EXPECT_EQ(write_json(json_document()), "{}");
}

}  // namespace
}  // namespace ruelle::store
