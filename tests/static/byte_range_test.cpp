/*
 * Checks how a Range header value and a file length turn into one of three answers: the whole
 * file, a part of it, or a range that cannot be met. The str helper flattens an answer to a short
 * text so that the tables can state it directly. A value that does not fit the strict pattern is
 * ignored and gives the whole file, while a number too large for 64 bits in a well-formed value
 * throws.
 */
#include "src/static/byte_range.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ruelle::static_site {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// "200" (whole file), "416", or "206 first-last".
std::string str(const byte_range_answer& a) {
  // first and last are read for a partial answer alone, and both ends are included: "206 0-499"
  // stands for 500 bytes.
  switch (a.answer) {
    case byte_range_answer::kind::whole_file:
      return "200";
    case byte_range_answer::kind::unsatisfiable:
      return "416";
    case byte_range_answer::kind::partial:
      return "206 " + std::to_string(a.first) + "-" + std::to_string(a.last);
  }
  return "?";
}

struct range_case {
  const char* header;
  std::int64_t length;
  const char* want;
};

TEST(byte_range, thousand_byte_file) {
  // With 1000 bytes, "-200" starts at 1000 - 200 = 800, while "-5000" reaches back past the start
  // and is cut to 0. An end past the file is cut to 999. A closed range that starts at 1000 gives
  // 416, but one whose end lies before its start is ignored. Leading zeros do not make a number
  // too large.
  constexpr range_case cases[] = {
      {"bytes=0-499", 1000, "206 0-499"},
      {"bytes=500-", 1000, "206 500-999"},
      {"bytes=0-", 1000, "206 0-999"},
      {"bytes=-200", 1000, "206 800-999"},
      {"bytes=-5000", 1000, "206 0-999"},
      {"bytes=900-5000", 1000, "206 900-999"},
      {"bytes=999-999", 1000, "206 999-999"},
      {"bytes=0010-0019", 1000, "206 10-19"},
      {"bytes=1000-2000", 1000, "416"},
      {"bytes=1000-1000", 1000, "416"},
      {"bytes=1000-", 1000, "200"},  // open range past the end: ignored
      {"bytes=500-100", 1000, "200"},
      {"bytes=-0", 1000, "200"},
      {"bytes=-", 1000, "200"},
      {"bytes=0-1,5-6", 1000, "200"},
      {"bytes=0-1,bytes=2-3", 1000, "200"},  // two range headers joined
      {"Bytes=0-1", 1000, "200"},
      {"bytes = 0-1", 1000, "200"},
      {"bytes=0-1 ", 1000, "200"},
      {" bytes=0-1", 1000, "200"},
      {"bytes=+1-2", 1000, "200"},
      {"bytes=1-2-3", 1000, "200"},
      {"bytes=0x1-2", 1000, "200"},
      {"bytes=\xd9\xa1-2", 1000, "200"},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
      {"items=0-1", 1000, "200"},
      {"bytes=", 1000, "200"},
      {"", 1000, "200"},
      {"bytes=-9223372036854775807", 1000, "206 0-999"},
      {"bytes=0-9223372036854775807", 1000, "206 0-999"},
      {"bytes=000000000000000000000000000005-6", 1000, "206 5-6"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(decide_byte_range(c.header, c.length)), c.want) << c.header;
}

TEST(byte_range, empty_file) {
  // Position 0 is already past the end here, so closed ranges give 416. A suffix such as "-5" has
  // no byte to pick and falls back to the whole file.
  constexpr range_case cases[] = {
      {"bytes=0-0", 0, "416"}, {"bytes=0-", 0, "200"},   {"bytes=-5", 0, "200"},
      {"bytes=-0", 0, "200"},  {"bytes=5-10", 0, "416"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(decide_byte_range(c.header, c.length)), c.want) << c.header;
}

TEST(byte_range, no_header_is_whole_file) { EXPECT_EQ(str(decide_byte_range(std::nullopt, 1000)), "200"); }

TEST(byte_range, number_above_int64_fails_with_exact_text) {
  EXPECT_THAT([] { decide_byte_range("bytes=99999999999999999999-", 1000); },
              ThrowsMessage<std::out_of_range>(
                  StrEq("Range number 99999999999999999999 is larger than 9223372036854775807.")));
  // The limit holds in each position: start, end and suffix length. 9223372036854775808 is one
  // more than the largest number accepted, and an end that large throws although a smaller one
  // would just be cut to the file.
  constexpr const char* too_large[] = {
      "bytes=9223372036854775808-",
      "bytes=0-9223372036854775808",
      "bytes=-9223372036854775808",
      "bytes=0-99999999999999999999999999999999",
  };
  for (const char* header : too_large) {
    EXPECT_THROW(decide_byte_range(header, 1000), std::out_of_range) << header;
  }
}

TEST(byte_range, malformed_text_wins_over_large_number) {
  // The pattern is checked first: a malformed value is ignored even with a huge number in it.
  EXPECT_EQ(str(decide_byte_range("bytes=99999999999999999999-,0-1", 1000)), "200");
}

}  // namespace
}  // namespace ruelle::static_site
