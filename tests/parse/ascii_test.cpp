#include "src/parse/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ruelle::parse::ascii {
namespace {

// Each class over all 256 byte values, against the characters it is meant to hold.
TEST(ascii, classes_over_every_byte) {
  const std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string_view lower_letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string_view digits = "0123456789";
  const std::string_view hex = "0123456789abcdefABCDEF";
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool up = upper.find(c) != std::string_view::npos;
    const bool low = lower_letters.find(c) != std::string_view::npos;
    const bool digit = digits.find(c) != std::string_view::npos;
    EXPECT_EQ(is_upper(c), up) << i;
    EXPECT_EQ(is_alpha(c), up || low) << i;
    EXPECT_EQ(is_digit(c), digit) << i;
    EXPECT_EQ(is_alnum(c), up || low || digit) << i;
    EXPECT_EQ(is_hex_digit(c), hex.find(c) != std::string_view::npos) << i;
    EXPECT_EQ(is_ows(c), c == ' ' || c == '\t') << i;
    EXPECT_EQ(lower(c), up ? lower_letters[upper.find(c)] : c) << i;
  }
}

TEST(ascii, hex_values) {
  const std::string_view hex = "0123456789abcdef";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_value(hex[v]), v);
    EXPECT_EQ(hex_value(static_cast<char>(hex[v] >= 'a' ? hex[v] - 32 : hex[v])), v);
  }
}

TEST(ascii, folding_and_trimming) {
  EXPECT_EQ(to_lower("Content-Type: TEXT/Plain \xC3\x89"), "content-type: text/plain \xC3\x89");
  EXPECT_TRUE(iequals("Chunked", "cHUNKED"));
  EXPECT_FALSE(iequals("chunked", "chunke"));
  EXPECT_FALSE(iequals("\xC3\x89", "\xC3\xA9"));  // only ASCII letters fold
  EXPECT_FALSE(iequals("a-", "A\r"));
  EXPECT_EQ(trim_ows(" \t gzip \t"), "gzip");
  EXPECT_EQ(trim_ows(" \r\n "), "\r\n");
  EXPECT_EQ(trim_ows("  "), "");
}

// The eight-bytes-at-a-time lowering against the byte-wise one: every byte value, at
// every place in a word and in the tail.
TEST(ascii, lowering_in_place_matches_lower_for_every_byte) {
  for (std::size_t shift = 0; shift < 9; ++shift) {
    std::string text(shift, 'Q');
    for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
    std::string want = text;
    for (char& c : want) c = lower(c);
    lower_in_place(text);
    EXPECT_EQ(text, want) << shift;
  }
  // Every length up to three words, so that the last word overlaps the one before by
  // each amount, and the texts shorter than one word.
  for (std::size_t size = 0; size <= 24; ++size) {
    std::string text = std::string("X-Forwarded-Proto@[Z`a{9").substr(0, size);
    std::string want = text;
    for (char& c : want) c = lower(c);
    lower_in_place(text);
    EXPECT_EQ(text, want) << size;
  }
}

}  // namespace
}  // namespace ruelle::parse::ascii
