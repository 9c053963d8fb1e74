/*
 * Checks the conversions between raw bytes, UTF-8 text and code points. find_invalid_utf8 gives
 * the offset of the first malformed sequence, and the replacement test uses it to judge both input
 * and output, so its own table matters for that test as well. The strict decoders throw
 * decode_error with a byte offset, while replace_invalid_utf8 and decode_latin1 turn their input
 * into UTF-8 instead of rejecting it. Tables name their rows, since many of the byte strings would
 * be unreadable in a failure report.
 */
#include "src/parse/text_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ruelle::parse {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// npos means that no bad byte was found. Zero cannot mean that, because it is the offset of a
// fault in the first byte.
constexpr std::size_t valid = std::string_view::npos;

TEST(find_invalid_utf8, well_formed_and_malformed_sequences) {
  struct utf8_case {
    std::string_view name;
    std::string_view bytes;
    std::size_t want;
  };
  // The offset is that of the lead byte, not of the byte where the sequence breaks off: x, three
  // bytes of a four-byte sequence and then y give 1, not 4. The row that begins with a NUL passes
  // its length, 1 + 2 + 3 + 4 = 10, because a string_view made from the bare literal would end at
  // the NUL. In the last row the bad byte is at 11, within the second group of eight.
  const utf8_case cases[] = {
      {"empty", "", valid},
      {"ascii", "hello, world", valid},
      {"two bytes", "caf\xC3\xA9", valid},
      {"three bytes", "\xE2\x82\xAC", valid},
      {"four bytes", "\xF0\x9F\x98\x80", valid},
      {"smallest of each length", std::string_view("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10), valid},
      {"largest of each length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", valid},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", valid},
      {"stray continuation", "ab\x80", 2},
      {"lone lead at end", "abc\xC3", 3},
      {"truncated three bytes", "\xE2\x82", 0},
      {"truncated four bytes then ascii", "x\xF0\x9F\x98y", 1},
      {"lead followed by ascii", "\xC3(", 0},
      {"overlong slash C0", "\xC0\xAF", 0},
      {"overlong C1", "\xC1\xBF", 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0},
      {"overlong three bytes, largest", "\xE0\x9F\xBF", 0},
      {"overlong four bytes", "\xF0\x80\x80\xAF", 0},
      {"overlong four bytes, largest", "\xF0\x8F\xBF\xBF", 0},
      {"high surrogate", "a\xED\xA0\x80", 1},
      {"low surrogate", "\xED\xBF\xBF", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0},
      {"FE and FF", "\xFE\xFF", 0},
      // The eight-byte ASCII skip must not hide a bad byte at any place after it.
      {"bad byte after a long ascii run", "0123456789abcdef\xFF", 16},
      {"bad byte inside the second word", "01234567891\x80", 11},
  };
  for (const auto& c : cases) EXPECT_EQ(find_invalid_utf8(c.bytes), c.want) << c.name;
}

TEST(decode_utf8, failure_texts) {
  EXPECT_EQ(decode_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_THAT([] { decode_utf8("caf\xE9"); },
              ThrowsMessage<decode_error>(StrEq("Invalid UTF-8 byte sequence at offset 3")));
  // The second argument is put before the message, followed by a colon; the offset still counts
  // bytes from zero.
  EXPECT_THAT([] { decode_utf8("ab\xED\xA0\x80", "../data/users.json"); },
              ThrowsMessage<decode_error>(StrEq("../data/users.json: Invalid UTF-8 byte sequence at offset 2")));
}

TEST(replace_invalid_utf8, one_replacement_per_maximal_subpart) {
  struct replace_case {
    std::string_view name;
    std::string_view bytes;
    std::string_view want;
  };
// A macro and not a constant, because only literals standing side by side are joined by the
// compiler, as in "a" FFFD "b".
#define FFFD "\xEF\xBF\xBD"
  // Bytes that could still begin a valid sequence are replaced together: E2 82 before x gives one
  // U+FFFD. ED A0 80 gives three, since A0 may not follow ED, which leaves ED alone and then two
  // stray continuation bytes. One literal is split before its "b" because the hex escape would
  // otherwise take that letter as another digit.
  const replace_case cases[] = {
      {"empty", "", ""},
      {"valid multi-byte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself", FFFD, FFFD},
      {"NUL kept", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      {"cut after the lead byte at the end", "1}\xE2", "1}" FFFD},
      {"cut after two of three bytes at the end", "1}\xE2\x82", "1}" FFFD},
      {"cut after three of four bytes at the end", "\xF0\x9F\x98", FFFD},
      {"cut sequence before ASCII", "\xE2\x82x", FFFD "x"},
      {"cut sequence before a whole one", "\xC3\xC3\xA9", FFFD "\xC3\xA9"},
      {"overlong two bytes", "\xC0\xAF", FFFD FFFD},
      {"overlong C1", "\xC1\xBF", FFFD FFFD},
      {"overlong three bytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
      {"overlong four bytes", "\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
      {"high surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
      {"low surrogate", "\xED\xBF\xBF", FFFD FFFD FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"F5 to FF", "\xF5\x80\xFE\xFF", FFFD FFFD FFFD FFFD},
      {"stray continuation bytes",
       "a\x80\xBF"
       "b",
       "a" FFFD FFFD "b"},
      // The example of the Unicode Standard, section 3.9 (U+FFFD Substitution of Maximal Subparts).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
      {"after a long ASCII run", "0123456789abcdef\xFF", "0123456789abcdef" FFFD},
  };
#undef FFFD
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.bytes), c.want) << c.name;
}

// Over every one- and two-byte input: the result is valid UTF-8, and valid input comes out
// unchanged.
TEST(replace_invalid_utf8, always_gives_valid_utf8) {
  for (int a = 0; a < 256; ++a) {
    // b = -1 stands for the one-byte input, so each first byte is tried alone and with all 256
    // second bytes: 256 * 257 = 65792 inputs.
    for (int b = -1; b < 256; ++b) {
      std::string bytes(1, static_cast<char>(a));
      if (b >= 0) bytes += static_cast<char>(b);
      const std::string out = replace_invalid_utf8(bytes);
      EXPECT_EQ(find_invalid_utf8(out), valid) << a << " " << b;
      // Only valid input must come back unchanged; for the rest, valid output is all that is
      // asked.
      if (find_invalid_utf8(bytes) == valid) {
        EXPECT_EQ(out, bytes) << a << " " << b;
      }
    }
  }
}

TEST(decode_latin1, every_byte_is_one_character) {
  EXPECT_EQ(decode_latin1(""), "");
  EXPECT_EQ(decode_latin1("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(decode_latin1("\x80\xFF"), "\xC2\x80\xC3\xBF");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Counted in code points, since the UTF-8 form is longer: 128 characters of one byte and 128 of
  // two make 384 bytes.
  EXPECT_EQ(utf8_chars(decode_latin1(all)).size(), 256u);
}

TEST(decode_ascii, rejects_bytes_above_7f) {
  // The length is given because the literal starts with a NUL. Both ends of the ASCII range pass
  // through unchanged.
  EXPECT_EQ(decode_ascii(std::string_view("\x00\x7F", 2)), std::string_view("\x00\x7F", 2));
  // Only the first byte out of range is reported: C3 at 3, not the A9 after it.
  EXPECT_THAT([] { decode_ascii("caf\xC3\xA9"); },
              ThrowsMessage<decode_error>(StrEq("Invalid US-ASCII byte 0xC3 at offset 3")));
  EXPECT_THAT([] { decode_ascii("\x80"); },
              ThrowsMessage<decode_error>(StrEq("Invalid US-ASCII byte 0x80 at offset 0")));
}

TEST(utf8_chars, decodes_code_points) {
  // One character of each encoded length: 1 + 2 + 3 + 4 = 10 bytes become four code points.
  EXPECT_EQ(utf8_chars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(utf8_chars("\xF4\x8F\xBF\xBF"), U"\U0010FFFF");
  // Outside its precondition each malformed byte reads as U+FFFD.
  EXPECT_EQ(utf8_chars("a\xFF\xC3"), U"a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace ruelle::parse
