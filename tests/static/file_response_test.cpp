/*
 * Checks the complete answer for a file that has already been found: status, headers in order, and
 * which bytes of which path are sent. Requests are built in memory and the file's size and time
 * are given as plain facts, so no file is opened by the tests. The current time is passed in as
 * well, which makes the Date header predictable. The cases cover conditional requests, ranges and
 * the two combined through If-Range.
 */
#include "src/static/file_response.h"

#include <gtest/gtest.h>

namespace ruelle::static_site {
namespace {

using namespace std::chrono;

http::request make_request(std::string method, http::request_headers headers = {}) {
  http::request r;
  r.method = std::move(method);
  r.headers = std::move(headers);
  return r;
}

// Headers are written in the order the response holds them, so a comparison with this text fixes
// their order too. The file line appears just when the response has a file body, which is how HEAD
// is told from GET.
std::string str(const http::response& res) {
  std::string out = std::to_string(res.status());
  for (const auto& [name, value] : res.headers()) out += "\n" + name + ": " + value;
  if (auto* f = std::get_if<http::file_body>(&res.content())) {
    out += "\n\nfile " + f->path + " @" + std::to_string(f->offset) + "+" + std::to_string(f->length);
  }
  return out;
}

// 1969-12-31 23:59:59.500 UTC: cutting to whole seconds must go toward the past.
const file_facts before_epoch{10, sys_time<milliseconds>(milliseconds(-500))};
// 1994-11-06 08:49:37.250 UTC
const file_facts in_1994{10, sys_time<milliseconds>(milliseconds(784111777250))};
// The 900 milliseconds must vanish in the Date header, which reads 10:00:00 and is not rounded up.
const auto now = sys_days(year(2024) / 4 / 30) + hours(10) + milliseconds(900);

TEST(file_response, media_type_from_the_name_body_from_the_real_file) {
  // The requested name ends in .css and the real file in .txt: the type follows the first, the
  // path to send the second.
  EXPECT_EQ(str(file_response(make_request("GET"), "/www/link.css", "/www/real.txt", in_1994, now)),
            "200\nlast-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\n"
            "content-type: text/css\ncontent-length: 10\n\nfile /www/real.txt @0+10");
}

TEST(file_response, not_modified_has_only_the_current_date) {
  auto res = file_response(make_request("GET", {{"if-modified-since", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
                           "/www/a.html", "/www/a.html", in_1994, now);
  EXPECT_EQ(res.status(), 304);
  EXPECT_EQ(res.header("date"), "Tue, 30 Apr 2024 10:00:00 GMT");
  EXPECT_EQ(res.header("last-modified"), std::nullopt);
}

TEST(file_response, truncation_goes_toward_the_past_before_1970) {
  // Minus 500 ms divided toward zero would give second 0, which is 1 January 1970. Rounding down
  // gives second -1, the 23:59:59 expected here.
  EXPECT_EQ(file_response(make_request("GET"), "/a", "/a", before_epoch, now).header("last-modified"),
            "Wed, 31 Dec 1969 23:59:59 GMT");
  auto since = [&](const char* date) {
    return file_response(make_request("GET", {{"if-modified-since", date}}), "/a", "/a", before_epoch, now)
        .status();
  };
  // The same second counts as not modified; a date one second older gets the file.
  EXPECT_EQ(since("Wed, 31 Dec 1969 23:59:59 GMT"), 304);
  EXPECT_EQ(since("Wed, 31 Dec 1969 23:59:58 GMT"), 200);
}

// The date of the last If-Modified-Since read is kept for the next request: each request
// must still be answered for its own text, whatever came before it, a text that is no
// date included.
TEST(file_response, each_if_modified_since_is_read_for_itself) {
  struct row {
    const char* since;
    // The order of the rows is the test: a repeat, a change, a bad text between two equal dates,
    // an empty text, then the same instant in the older date format. The file's time 08:49:37.250
    // is cut to :37, so :37 gives 304 and :36 gives 200.
    const char* want;  // the status, or "throws"
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "304"},     {"Sun, 06 Nov 1994 08:49:37 GMT", "304"},
      {"Sun, 06 Nov 1994 08:49:36 GMT", "200"},     {"not a date", "throws"},
      {"Sun, 06 Nov 1994 08:49:36 GMT", "200"},     {"", "throws"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "304"},    {"Sun, 06 Nov 1994 08:49:37 GMT", "304"},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", "throws"}, {"Sun, 06 Nov 1994 08:49:37 GMT", "304"},
  };
  for (const auto& r : rows) {
    std::string got;
    // Caught row by row, so that the rows after a bad date still run and show what it left behind.
    try {
      got = std::to_string(
          file_response(make_request("GET", {{"if-modified-since", r.since}}), "/a", "/a", in_1994, now).status());
    } catch (const std::exception&) {
      got = "throws";
    }
    EXPECT_EQ(got, r.want) << r.since;
  }
}

TEST(file_response, range_and_head) {
  auto range = [&](std::string method) {
    return str(file_response(make_request(std::move(method), {{"range", "bytes=2-4"}}), "/a.bin", "/a.bin",
                             in_1994, now));
  };
  // For bytes 2-4 the length is 4 - 2 + 1 = 3, while the total after the slash stays 10. HEAD must
  // report these same values without a body.
  const std::string headers =
      "206\nlast-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\n"
      "content-type: application/octet-stream\ncontent-length: 3\ncontent-range: bytes 2-4/10";
  EXPECT_EQ(range("GET"), headers + "\n\nfile /a.bin @2+3");
  EXPECT_EQ(range("HEAD"), headers);
}

// A resumed download: the range applies only when If-Range names the version the
// client holds; otherwise the whole file comes back with 200, whatever the range says.
TEST(file_response, if_range_keeps_the_range_only_for_the_same_version) {
  struct if_range_case {
    const char* if_range;
    const char* range;
    const char* want;
  };
  // The text is compared as sent, not as a date: the older format of the same instant does not
  // match. Unlike a bad If-Modified-Since, a text that is no date does not throw. The range 20-30
  // lies past the 10 bytes and gives 416 only if the version matches; otherwise it is not looked
  // at.
  constexpr if_range_case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "bytes=2-4", "206 @2+3"},  // the Last-Modified as sent
      {"Sun, 06 Nov 1994 08:49:37 GMT", "bytes=20-30", "416"},
      {"Sun, 06 Nov 1994 08:49:38 GMT", "bytes=2-4", "200 @0+10"},  // another version
      {"Sun, 06 Nov 1994 08:49:36 GMT", "bytes=20-30", "200 @0+10"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "bytes=2-4", "200 @0+10"},  // same instant, not as sent
      {"\"an-entity-tag\"", "bytes=2-4", "200 @0+10"},
      {"W/\"weak\"", "bytes=2-4", "200 @0+10"},
      {"yesterday", "bytes=2-4", "200 @0+10"},
      {"", "bytes=2-4", "200 @0+10"},
  };
  for (const auto& c : cases) {
    auto res = file_response(make_request("GET", {{"range", c.range}, {"if-range", c.if_range}}), "/a.bin",
                             "/a.bin", in_1994, now);
    std::string got = std::to_string(res.status());
    // A 416 has no file body, so its expected text is the status alone.
    if (auto* f = std::get_if<http::file_body>(&res.content()))
      got += " @" + std::to_string(f->offset) + "+" + std::to_string(f->length);
    EXPECT_EQ(got, c.want) << "If-Range: " << c.if_range << ", Range: " << c.range;
  }
}

}  // namespace
}  // namespace ruelle::static_site
