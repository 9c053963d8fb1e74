/*
 * Pins the exact text of what the console writes: times, elapsed times, request log lines, error
 * entries, reports and notes on lost entries. The inputs are fixed local times and microsecond
 * counts, so the expected text can be spelled out in full. Functions that append get a buffer that
 * already holds a line, which shows that they leave earlier content alone.
 */
#include "src/console/console_format.h"

#include <gtest/gtest.h>

namespace ruelle::console {
namespace {

using std::chrono::microseconds;

// The fraction has three digits when the time falls on a whole millisecond and six otherwise:
// 123000 gives .123, 0 gives .000 and 1 gives .000001. The year is padded to four digits.
TEST(time_text, microseconds_written_only_when_not_zero) {
  struct row {
    // The last field counts microseconds within the second.
    local_time t;
    const char* iso;
    const char* plain;
  } rows[] = {
      {{2024, 5, 1, 14, 3, 7, 123456}, "2024-05-01T14:03:07.123456", "2024-05-01 14:03:07.123456"},
      {{2024, 5, 1, 14, 3, 7, 123000}, "2024-05-01T14:03:07.123", "2024-05-01 14:03:07.123"},
      {{2024, 12, 31, 0, 0, 0, 1}, "2024-12-31T00:00:00.000001", "2024-12-31 00:00:00.000001"},
      {{999, 1, 2, 3, 4, 5, 0}, "0999-01-02T03:04:05.000", "0999-01-02 03:04:05.000"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(iso_time_text(r.t), r.iso);
    EXPECT_EQ(plain_time_text(r.t), r.plain);
  }
}

// A negative duration is written as zero. Hours are neither padded nor wrapped into days:
// 360000000000 microseconds are 100 hours, and the added 59999999 give 59.999999 seconds.
TEST(elapsed_text, hours_unpadded_fraction_six_digits) {
  struct row {
    long long us;
    const char* text;
  } rows[] = {
      {0, "0:00:00.000000"},
      {1234, "0:00:00.001234"},
      {999999, "0:00:00.999999"},
      {1000000, "0:00:01.000000"},
      {-5, "0:00:00.000000"},
      {61000001, "0:01:01.000001"},
      {36000000000LL, "10:00:00.000000"},
      {360000000000LL + 59999999, "100:00:59.999999"},
  };
  for (const auto& r : rows) EXPECT_EQ(elapsed_text(microseconds(r.us)), r.text) << r.us;
}

// The elapsed time is right-aligned to 15 characters, so "0:00:00.001234" gets one space more in
// front than "10:00:00.000000". The method is padded to seven, and a longer one such as PROPFIND
// is not cut. A "?" appears only with a query. The largest duration, 9000000000000000000
// microseconds, divided by 3600000000 per hour gives 2500000000 hours.
TEST(append_request_log_line, layout) {
  const local_time t{2024, 5, 1, 14, 3, 7, 123456};
  struct row {
    long long us;
    const char* method;
    int status;
    const char* path;
    const char* query;
    const char* line;
  } rows[] = {
      {1234, "GET", 200, "/index.html", "",
       "2024-05-01T14:03:07.123456  0:00:00.001234 GET     [200] /index.html"},
      {1234, "POST", 200, "/htbin/register.py", "",
       "2024-05-01T14:03:07.123456  0:00:00.001234 POST    [200] /htbin/register.py"},
      {5, "OPTIONS", 404, "/a", "x=1", "2024-05-01T14:03:07.123456  0:00:00.000005 OPTIONS [404] /a?x=1"},
      {5, "PROPFIND", 404, "/", "", "2024-05-01T14:03:07.123456  0:00:00.000005 PROPFIND [404] /"},
      {36000000000LL, "GET", 200, "/", "", "2024-05-01T14:03:07.123456 10:00:00.000000 GET     [200] /"},
      // The longest of each part: the line is written into room made for the longest.
      {9000000000000000000LL, "GET", 2147483647, "/", "q",
       "2024-05-01T14:03:07.123456 2500000000:00:00.000000 GET     [2147483647] /?q"},
  };
  for (const auto& r : rows) {
    std::string line = "earlier\n";  // the line is appended to what the buffer holds
    // The line comes without a newline of its own, unlike the note on lost entries, which ends
    // with one.
    append_request_log_line(line, t, microseconds(r.us), r.method, r.status, r.path, r.query);
    EXPECT_EQ(line, std::string("earlier\n") + r.line) << r.method;
  }
}

// Frames bring their own newline, and the entry adds one more after them. Without frames that last
// newline directly follows the message's, so both forms end in an empty line.
TEST(error_entry, ends_with_an_empty_line_with_or_without_frames) {
  const local_time t{2024, 5, 1, 14, 3, 7, 123000};
  EXPECT_EQ(error_entry(t, microseconds(42), "GET", "/a?b=1", "boom", ""),
            "[ERROR] 2024-05-01 14:03:07.123\t0:00:00.000042\tGET\t/a?b=1\nboom\n\n");
  EXPECT_EQ(error_entry(t, microseconds(42), "GET", "/", "boom", "src/x.cpp 3  f\n"),
            "[ERROR] 2024-05-01 14:03:07.123\t0:00:00.000042\tGET\t/\nboom\nsrc/x.cpp 3  f\n\n");
}

// A report carries neither elapsed time nor request in its first line; the request, where there is
// one, is part of the message.
TEST(error_report, three_pieces) {
  const local_time t{2024, 5, 1, 14, 3, 7, 500};
  EXPECT_EQ(error_report(t, "Error parsing request.\nbad", ""),
            "ERROR - 2024-05-01 14:03:07.000500\nError parsing request.\nbad\n\n");
}

TEST(report_messages, exact_texts) {
  EXPECT_EQ(handler_failure_message("GET", "/index.html?x=1", "Boom"),
            "GET /index.html?x=1\nError thrown by handler.\nBoom");
  EXPECT_EQ(request_failure_message("A path segment is not valid UTF-8 once percent-decoded"),
            "Error parsing request.\nA path segment is not valid UTF-8 once percent-decoded");
  EXPECT_EQ(asynchronous_failure_message("Cannot accept a connection: Too many open files"),
            "Asynchronous error\nCannot accept a connection: Too many open files");
  // The number is the count of failures left unreported since the last report. With 0 the clause
  // about them is dropped; with 41 it becomes ", and 41 more since the last report".
  EXPECT_EQ(store_failure_message("POST", "/htbin/register.py", "data/users.json", 0,
                                  "Cannot open file data/users.json: No such file or directory"),
            "POST /htbin/register.py\nThe user store data/users.json failed a registration.\n"
            "Cannot open file data/users.json: No such file or directory");
  EXPECT_EQ(
      store_failure_message("POST", "/htbin/register.py?x", "../data/users.json", 41, "Invalid JSON"),
      "POST /htbin/register.py?x\nThe user store ../data/users.json failed a registration, and 41 more since "
      "the last report.\nInvalid JSON");
}

// The stream chooses both the noun and the name: entries on standard output, reports on standard
// error. A count of 1 takes the singular.
TEST(append_lost_note, layout) {
  struct row {
    local_time t;
    // The largest value tried is 18446744073709551615 / 2 = 9223372036854775807, which must be
    // written with all its 19 digits.
    std::uint64_t count;
    console_stream stream;
    const char* line;
  } rows[] = {
      {{2024, 5, 1, 14, 3, 7, 123456},
       1234,
       console_stream::output,
       "[LOST] 2024-05-01 14:03:07.123456\t1234 entries lost: standard output did not keep up\n"},
      {{2024, 5, 1, 14, 3, 7, 123000},
       1,
       console_stream::output,
       "[LOST] 2024-05-01 14:03:07.123\t1 entry lost: standard output did not keep up\n"},
      {{2024, 5, 1, 14, 3, 7, 1},
       2,
       console_stream::error,
       "[LOST] 2024-05-01 14:03:07.000001\t2 reports lost: standard error did not keep up\n"},
      {{2024, 5, 1, 14, 3, 7, 1},
       1,
       console_stream::error,
       "[LOST] 2024-05-01 14:03:07.000001\t1 report lost: standard error did not keep up\n"},
      {{2024, 5, 1, 14, 3, 7, 1},
       18446744073709551615ULL / 2,
       console_stream::output,
       "[LOST] 2024-05-01 14:03:07.000001\t9223372036854775807 entries lost: standard output did not keep up\n"},
  };
  for (const auto& r : rows) {
    std::string out = "before\n";
    append_lost_note(out, r.t, r.count, r.stream);
    EXPECT_EQ(out, std::string("before\n") + r.line);
  }
}

}  // namespace
}  // namespace ruelle::console
