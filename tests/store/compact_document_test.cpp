/*
 * Checks a JSON document held as compact text against the tree parser and writer, then looks up
 * and appends top-level members. Lookups take decoded names while the text holds escaped ones, so
 * the tests cross between both forms, with few members and with many.
 */
#include "src/store/compact_document.h"

#include <gtest/gtest.h>

#include <string>

namespace ruelle::store {
namespace {

TEST(compact_document, writes_the_bytes_the_tree_writes) {
  std::string many = "{";
  // Names wrap at 30, so m0 to m9 occur twice: m0 first with 0, then with 30. The last comma is
  // overwritten by the closing brace.
  for (int i = 0; i < 40; ++i) many += "\"m" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  many.back() = '}';
  // Puts a repeated name beneath 10000 arrays, testing depth and duplicates together.
  const std::string deep = std::string(10000, '[') + "{\"a\":{\"a\":1,\"a\":2}}" + std::string(10000, ']');
  const std::string inputs[] = {
      "{}",
      " [ ] ",
      "\xEF\xBB\xBF{ \"b\" : 1 , \"a\" : [ true , null , \"x\" ] }",
      R"({"e":"\u00e9\/\u0041\t\u001F\uD83D\uDD11\u0000\"\\","n":[-0,-0.0,1E+2,12345678901234567890123]})",
      // A repeated name, at the top or deeper, is written once, in its first place.
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"k":1,"k":2},"k":3})",
      R"({"a":1,"\u0061":2})",
      R"([{"x":1},{"x":2,"x":3}])",
      many,
      deep,
      "\"top\"",
      "-0",
  };
  for (const auto& input : inputs) {
    EXPECT_EQ(compact_document(std::string(input)).text(), write_json(parse_json(input))) << input.substr(0, 80);
  }
}

TEST(compact_document, finds_members_by_their_decoded_names) {
  std::string store = R"({"\u0061":1,"caf\u00e9":2,"a\"b":3,"":4,"x\u0000":5)";
  for (int i = 0; i < 40; ++i) store += ",\"u" + std::to_string(i) + "\":0";
  store += "}";
  const compact_document document{std::string(store)};
  for (const std::string_view name : {"a", "caf\xC3\xA9", "a\"b", "", "u0", "u39"}) {
    EXPECT_TRUE(document.has_member(name)) << name;
  }
  // The explicit length keeps the NUL in the name; plain "x" must not match it.
  EXPECT_TRUE(document.has_member(std::string_view("x\0", 2)));
  for (const std::string_view name : {"A", "cafe", "x", "u40", "u"})
    EXPECT_FALSE(document.has_member(name)) << name;
}

// The first member added to an empty object gets no comma before it. The tab is escaped in the
// text but found by its raw name.
TEST(compact_document, added_members_go_last_and_are_found) {
  compact_document empty(std::string("{ }"));
  empty.add_member("n\xC3\xA9", "{}");
  empty.add_member("tab\t", "[1]");
  EXPECT_EQ(empty.text(), "{\"n\xC3\xA9\":{},\"tab\\t\":[1]}");
  EXPECT_TRUE(empty.has_member("tab\t"));

  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += "\"m" + std::to_string(i) + "\":0,";
  many.back() = '}';
  compact_document document{std::string(many)};
  // Each name is looked up before and after it is added, so lookups must keep pace with growth.
  for (int i = 20; i < 100; ++i) {
    const std::string name = "m" + std::to_string(i);
    ASSERT_FALSE(document.has_member(name)) << name;
    document.add_member(name, "1");
    ASSERT_TRUE(document.has_member(name)) << name;
  }
  EXPECT_TRUE(document.has_member("m0"));
  // Skipping many.size() - 1 characters starts the comparison where the old closing brace stood,
  // now a comma.
  EXPECT_EQ(
      document.take_text().substr(many.size() - 1), ",\"m20\":1" + [] {
        std::string rest;
        for (int i = 21; i < 100; ++i) rest += ",\"m" + std::to_string(i) + "\":1";
        return rest + "}";
      }());
}

}  // namespace
}  // namespace ruelle::store
