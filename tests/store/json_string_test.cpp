/*
 * Checks how append_json_string writes bytes as a quoted JSON string, first one byte at a time
 * over the range 0 to 255 and then in short texts where escapes and plain characters stand side by
 * side.
 */
#include "src/store/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ruelle::store {
namespace {

std::string json_string_of(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(append_json_string, escapes_every_byte_below_0x20_and_the_two_specials) {
  const std::string_view want[0x20] = {
      R"(\u0000)", R"(\u0001)", R"(\u0002)", R"(\u0003)", R"(\u0004)", R"(\u0005)", R"(\u0006)", R"(\u0007)",
      R"(\b)",     R"(\t)",     R"(\n)",     R"(\u000b)", R"(\f)",     R"(\r)",     R"(\u000e)", R"(\u000f)",
      R"(\u0010)", R"(\u0011)", R"(\u0012)", R"(\u0013)", R"(\u0014)", R"(\u0015)", R"(\u0016)", R"(\u0017)",
      R"(\u0018)", R"(\u0019)", R"(\u001a)", R"(\u001b)", R"(\u001c)", R"(\u001d)", R"(\u001e)", R"(\u001f)"};
  for (int c = 0; c < 0x20; ++c) {
    EXPECT_EQ(json_string_of(std::string(1, static_cast<char>(c))), "\"" + std::string(want[c]) + "\"")
        << "byte " << c;
  }
  // Every other byte stands for itself.
  for (int c = 0x20; c < 0x100; ++c) {
    // These two need an escape; the texts below cover them.
    if (c == '"' || c == '\\') continue;
    // From 0x80 on, a lone byte is not valid UTF-8, yet it must come out unchanged: the function
    // does not check the encoding.
    const std::string byte(1, static_cast<char>(c));
    EXPECT_EQ(json_string_of(byte), "\"" + byte + "\"") << "byte " << c;
  }
}

TEST(append_json_string, texts) {
  struct string_case {
    std::string_view text;
    std::string_view want;
  };
  const string_case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"/", R"("/")"},  // the solidus is not escaped
      {"\x7F", "\"\x7F\""},
      {"Z\xC3\xA9lie", "\"Z\xC3\xA9lie\""},
      {"\xE2\x80\xA8\xF0\x9F\x94\x91", "\"\xE2\x80\xA8\xF0\x9F\x94\x91\""},  // U+2028, U+1F511
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"line\r\nnext\ttab\x1b[0m", R"("line\r\nnext\ttab\u001b[0m")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_of(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace ruelle::store
