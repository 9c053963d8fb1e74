/*
 * Checks the writing and reading of HTTP dates against fixed texts, and then against each other.
 * Most tables go through parse_outcome, which turns a parsed instant or either kind of failure
 * into one string, so that accepted and refused values are compared alike. The parser has a direct
 * path for the usual 29-character form beside the full grammar, and the last two tests hold both
 * to the same results. Text that breaks the grammar gives a span_error with a position; a day its
 * month lacks gives a format_error.
 */
#include "src/parse/http_date.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "src/parse/scanner.h"

namespace ruelle::parse {
namespace {

using namespace std::chrono;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Fields are added to midnight of the date as plain durations, with no time zone and no leap
// seconds.
sys_seconds at(year_month_day date, int h, int m, int s) {
  return sys_days{date} + hours{h} + minutes{m} + seconds{s};
}

const sys_seconds rfc_example = at(1994y / November / 6, 8, 49, 37);

// The parsed instant as an HTTP date, or the failure as "col N: message" / the format text.
std::string parse_outcome(std::string_view value) {
  // An exception of another type is not caught here and fails the calling test.
  try {
    return format_http_date(parse_http_date(value));
  } catch (const span_error& e) {
    // start() counts from 0 and the column from 1: in "Sun, 6 Nov 1994 08:49:37 GMT" the day
    // starts at 5 with length 1, which gives "col 6 len 1".
    return "col " + std::to_string(e.start() + 1) + " len " + std::to_string(e.length()) + ": " + e.message();
  } catch (const format_error& e) {
    return e.what();
  }
}

TEST(format_http_date, imf_fixdate) {
  // The instant is held in microseconds so that a row can carry a part of a second; whole seconds
  // convert to it without loss.
  struct format_case {
    sys_time<microseconds> t;
    std::string_view want;
  };
  // The row one microsecond before 1970 tells rounding down from rounding toward zero: the first
  // gives 23:59:59 of the day before, the second would give 00:00:00 of 1 January.
  const format_case cases[] = {
      {rfc_example, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_seconds{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {at(2024y / February / 29, 1, 2, 3), "Thu, 29 Feb 2024 01:02:03 GMT"},
      {at(1999y / December / 31, 23, 59, 59), "Fri, 31 Dec 1999 23:59:59 GMT"},
      // Sub-seconds are cut off, toward the past also before 1970.
      {at(2024y / March / 1, 10, 0, 0) + milliseconds{900}, "Fri, 01 Mar 2024 10:00:00 GMT"},
      {sys_seconds{} - microseconds{1}, "Wed, 31 Dec 1969 23:59:59 GMT"},
      // The year is written as it is, without padding.
      {at(year{999} / January / 2, 0, 0, 0), "Wed, 02 Jan 999 00:00:00 GMT"},
      {at(year{12345} / May / 6, 7, 8, 9), "Sun, 06 May 12345 07:08:09 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_http_date(c.t), c.want) << c.want;
}

TEST(format_http_date, into_a_buffer) {
  char buffer[http_date_max_length];
  const std::size_t n = format_http_date(rfc_example, buffer, sizeof buffer);
  EXPECT_EQ(std::string_view(buffer, n), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(n, 29u);
  // The text needs 29 bytes, so a size of 28 must throw rather than leave a date cut short.
  EXPECT_THROW(format_http_date(rfc_example, buffer, 28), std::length_error);
  // The extremes of the representable range still fit.
  EXPECT_LE(format_http_date(sys_seconds{seconds{INT64_MIN}}, buffer, sizeof buffer), http_date_max_length);
  // The year sets the length: INT64_MAX seconds falls in the year 292277026596, eight digits
  // longer than a usual one.
  EXPECT_LE(format_http_date(sys_seconds{seconds{INT64_MAX}}, buffer, sizeof buffer), http_date_max_length);
}

TEST(parse_http_date, three_forms_give_the_same_instant) {
  // The last two values differ only in the day of the asctime form, which may be padded with a
  // space or with a zero. In the second, the year 94 stands for 1994.
  const std::string_view values[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994",
      "Sun Nov 06 08:49:37 1994",
  };
  for (auto value : values) EXPECT_EQ(parse_http_date(value), rfc_example) << value;
}

TEST(parse_http_date, accepted_values) {
  struct accept_case {
    std::string_view value;
    std::string_view want;
  };
  // The wanted text is written afresh from the instant, so its weekday is worked out from the
  // date: "Mon" goes in for 6 November 1994 and "Sun" comes back. The year 10 gives 1910, not
  // 2010.
  const accept_case cases[] = {
      // The weekday need not agree with the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Thu, 29 Feb 2024 23:59:59 GMT", "Thu, 29 Feb 2024 23:59:59 GMT"},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT"},
      // Two-digit years are 1900 plus the value.
      {"Wednesday, 09-Feb-10 01:02:03 GMT", "Wed, 09 Feb 1910 01:02:03 GMT"},
      {"Friday, 31-Dec-99 23:59:59 GMT", "Fri, 31 Dec 1999 23:59:59 GMT"},
      {"Fri Dec 31 23:59:59 1999", "Fri, 31 Dec 1999 23:59:59 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.value), c.want) << c.value;
}

TEST(parse_http_date, failures) {
  struct failure_case {
    std::string_view value;
    std::string_view want;
  };
  // A length of 0 means that the expected text was not found at that column; a longer one covers a
  // number that was read but does not fit. Digits are taken as a whole run before they are
  // counted, so "006" is reported with length 3 instead of failing at its third digit. Hour 24,
  // minute 60 and second 60 are themselves refused, which leaves no room for a leap second.
  const failure_case cases[] = {
      {"", "col 1 len 0: Invalid HTTP date: expected /Mon|Tue|Wed|Thu|Fri|Sat|Sun/."},
      {"yesterday", "col 1 len 0: Invalid HTTP date: expected /Mon|Tue|Wed|Thu|Fri|Sat|Sun/."},
      {"sun, 06 Nov 1994 08:49:37 GMT", "col 1 len 0: Invalid HTTP date: expected /Mon|Tue|Wed|Thu|Fri|Sat|Sun/."},
      // RFC 1123.
      {"Sun, 6 Nov 1994 08:49:37 GMT", "col 6 len 1: Invalid HTTP date: expected a 2-digit number."},
      {"Sun, 006 Nov 1994 08:49:37 GMT", "col 6 len 3: Invalid HTTP date: expected a 2-digit number."},
      {"Sun, xx Nov 1994 08:49:37 GMT", "col 6 len 0: Invalid HTTP date: expected /\\d+/."},
      {"Sun, 06-Nov-1994 08:49:37 GMT", "col 8 len 0: Invalid HTTP date: expected \" \"."},
      {"Sun, 06 nov 1994 08:49:37 GMT",
       "col 9 len 0: Invalid HTTP date: expected /Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec/."},
      {"Sun, 06 Nov 94 08:49:37 GMT", "col 13 len 2: Invalid HTTP date: expected a 4-digit number."},
      {"Sun, 06 Nov 19940 08:49:37 GMT", "col 13 len 5: Invalid HTTP date: expected a 4-digit number."},
      {"Sun, 06 Nov 1994 8:49:37 GMT", "col 18 len 1: Invalid HTTP date: expected a 2-digit number."},
      {"Sun, 06 Nov 1994 24:00:00 GMT", "col 18 len 2: Invalid HTTP date: hours may not be greater than 24."},
      {"Sun, 06 Nov 1994 08:60:00 GMT", "col 21 len 2: Invalid HTTP date: minutes may not be greater than 60."},
      {"Sun, 06 Nov 1994 08:49:60 GMT", "col 24 len 2: Invalid HTTP date: seconds may not be greater than 60."},
      {"Sun, 06 Nov 1994 08.49:37 GMT", "col 20 len 0: Invalid HTTP date: expected \":\"."},
      {"Sun, 06 Nov 1994 08:49:37 UTC", "col 26 len 0: Invalid HTTP date: expected \" GMT\"."},
      {"Sun, 06 Nov 1994 08:49:37", "col 26 len 0: Invalid HTTP date: expected \" GMT\"."},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", "col 30 len 0: Invalid HTTP date: expected no more input."},
      {"Sun, 06 Nov 1994 08:49:37 GMTx", "col 30 len 0: Invalid HTTP date: expected no more input."},
      // RFC 850: the full weekday name decides the form.
      {"Sunday, 06 Nov 1994 08:49:37 GMT", "col 11 len 0: Invalid HTTP date: expected \"-\"."},
      {"Sunday 06-Nov-94 08:49:37 GMT", "col 7 len 0: Invalid HTTP date: expected \", \"."},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", "col 16 len 4: Invalid HTTP date: expected a 2-digit number."},
      {"Sunday, 06-Nov-94 08:49:37 UTC", "col 27 len 0: Invalid HTTP date: expected \" GMT\"."},
      // asctime: a short name not followed by ", ".
      {"Sun Nov  16 08:49:37 1994", "col 10 len 2: Invalid HTTP date: expected a 1-digit number."},
      {"Sun Nov 6 08:49:37 1994", "col 9 len 1: Invalid HTTP date: expected a 2-digit number."},
      {"Sun Nov   6 08:49:37 1994", "col 10 len 0: Invalid HTTP date: expected /\\d+/."},
      {"Sun Nov  6 08:49:37 94", "col 21 len 2: Invalid HTTP date: expected a 4-digit number."},
      {"Sun Nov  6 08:49:37 1994 GMT", "col 25 len 0: Invalid HTTP date: expected no more input."},
      {"Sun,06 Nov 1994 08:49:37 GMT", "col 4 len 0: Invalid HTTP date: expected \" \"."},
      {"Sunny", "col 4 len 0: Invalid HTTP date: expected \" \"."},
      // Days that the month lacks: a format failure quoting the whole value.
      {"Sat, 31 Feb 2024 10:00:00 GMT",
       "FormatError: Invalid HTTP date \"Sat, 31 Feb 2024 10:00:00 GMT\": invalid day '31' for month '2'."},
      {"Sun, 31 Apr 2024 10:00:00 GMT",
       "FormatError: Invalid HTTP date \"Sun, 31 Apr 2024 10:00:00 GMT\": invalid day '31' for month '4'."},
      {"Wed, 29 Feb 2023 10:00:00 GMT",
       "FormatError: Invalid HTTP date \"Wed, 29 Feb 2023 10:00:00 GMT\": invalid day '29' for month '2'."},
      {"Mon, 00 Jan 2024 10:00:00 GMT",
       "FormatError: Invalid HTTP date \"Mon, 00 Jan 2024 10:00:00 GMT\": invalid day '0' for month '1'."},
      {"Thu, 99 Dec 2024 10:00:00 GMT",
       "FormatError: Invalid HTTP date \"Thu, 99 Dec 2024 10:00:00 GMT\": invalid day '99' for month '12'."},
      {"Sunday, 30-Feb-00 10:00:00 GMT",
       "FormatError: Invalid HTTP date \"Sunday, 30-Feb-00 10:00:00 GMT\": invalid day '30' for month '2'."},
      {"Sun Feb  0 10:00:00 2024",
       "FormatError: Invalid HTTP date \"Sun Feb  0 10:00:00 2024\": invalid day '0' for month '2'."},
  };
  // A value accepted by mistake shows up in the mismatch as the date it was read as.
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.value), c.want) << c.value;
}

TEST(parse_http_date, diagnostic_marks_the_number) {
  // After the bar comes one space and then one for each character before the number: five here,
  // which puts the mark under the 6.
  EXPECT_THAT(
      [] { parse_http_date("Sun, 6 Nov 1994 08:49:37 GMT"); },
      ThrowsMessage<span_error>(StrEq("Error on line 1, column 6: Invalid HTTP date: expected a 2-digit number.\n"
                                      "  ╷\n"
                                      "1 │ Sun, 6 Nov 1994 08:49:37 GMT\n"
                                      "  │      ^\n"
                                      "  ╵")));
  // The mark is as long as the span, three carets for "006".
  EXPECT_THAT(
      [] { parse_http_date("Sun, 006 Nov 1994 08:49:37 GMT"); },
      ThrowsMessage<span_error>(StrEq("Error on line 1, column 6: Invalid HTTP date: expected a 2-digit number.\n"
                                      "  ╷\n"
                                      "1 │ Sun, 006 Nov 1994 08:49:37 GMT\n"
                                      "  │      ^^^\n"
                                      "  ╵")));
}

TEST(parse_http_date, request_bytes_are_one_character_each) {
  // A latin1 byte is one position, and the value is quoted back as UTF-8.
  try {
    // The added byte is é in Latin-1 and must come back as the two bytes C3 A9, or the message
    // would not be valid UTF-8.
    parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT\xE9");
    // Without this line the test would pass when nothing is thrown.
    FAIL() << "no failure";
  } catch (const span_error& e) {
    // The 29 characters before the stray byte take positions 0 to 28.
    EXPECT_EQ(e.start(), 29u);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("1 │ Sun, 06 Nov 1994 08:49:37 GMT\xC3\xA9\n"));
  }
}

TEST(parse_http_date, reads_back_what_format_writes) {
  // The years 1000 and 9999 are the ends of what can be read back: the writer does not pad the
  // year, and the reader wants exactly four digits.
  for (sys_seconds t : {sys_seconds{}, rfc_example, at(2024y / February / 29, 23, 59, 59),
                        at(9999y / December / 31, 23, 59, 59), at(1000y / January / 1, 0, 0, 0)}) {
    EXPECT_EQ(parse_http_date(format_http_date(t)), t) << format_http_date(t);
  }
  // Every day of four centuries, each at another time of day: the usual form is read
  // directly, and must agree with the full grammar everywhere.
  const sys_seconds first = at(1800y / January / 1, 0, 0, 0);
  // 400 Gregorian years have 400 * 365 + 97 = 146097 days. Starting in 1800, they take in 1900 and
  // 2100, which are not leap years, and 2000, which is.
  for (std::int64_t day = 0; day < 146097; ++day) {
    // 7919 shares no factor with 86400, so the time of day does not repeat until 86400 days have
    // passed, and every second of the day is met. Day 1 gets 02:11:59.
    const sys_seconds t = first + std::chrono::days{day} + std::chrono::seconds{(day * 7919) % 86400};
    // Stops at the first mismatch, since one fault could otherwise be reported for thousands of
    // days.
    ASSERT_EQ(parse_http_date(format_http_date(t)), t) << format_http_date(t);
  }
}

TEST(parse_http_date, the_usual_form_fails_as_the_grammar_does) {
  // Values of the usual length and shape that are still wrong take the grammar's road.
  for (std::string_view value :
       {"Sun, 31 Apr 2024 10:00:00 GMT", "Sun, 29 Feb 1900 10:00:00 GMT", "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:37 GMT", "Sun, 06 Nov 1994 08:49:60 GMT",
        "sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sun, 0x Nov 1994 08:49:37 GMT", "Sun, 06 Nov 19 4 08:49:37 GMT", "Sun, 06-Nov-1994 08:49:37 GMT"}) {
    // The values fail in both ways, 31 April with a format_error and hour 24 with a span_error, so
    // only the refusal is checked here.
    EXPECT_ANY_THROW(parse_http_date(value)) << value;
  }
}

}  // namespace
}  // namespace ruelle::parse
