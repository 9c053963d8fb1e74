#include "src/http/request_forming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle::http {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

raw_request raw(std::string_view target, std::vector<std::pair<std::string_view, std::string_view>> headers = {}) {
  raw_request r;
  r.method = "GET";
  r.target = target;
  r.headers = std::move(headers);
  r.local_authority = "127.0.0.1:8123";
  return r;
}

// scheme://[userinfo@]host[:port]path[?query] | segments
std::string render(const request& q) {
  std::string out = q.url.scheme + "://" + (q.url.userinfo ? *q.url.userinfo + "@" : "") + q.url.host;
  if (q.url.port) out += ":" + std::to_string(*q.url.port);
  out += q.url.path;
  if (!q.url.query.empty()) out += "?" + q.url.query;
  out += " |";
  for (const auto& s : q.segments) out += " [" + s + "]";
  return out;
}

TEST(request_from, requested_url_and_segments) {
  using H = std::vector<std::pair<std::string_view, std::string_view>>;
  struct row {
    const char* target;
    H headers;
    const char* want;
  };
  const row rows[] = {
      {"/", {{"Host", "example.com:8123"}}, "http://example.com:8123/ |"},
      {"/index.html", {}, "http://127.0.0.1:8123/index.html | [index.html]"},
      {"/htbin/%72egister.py", {{"host", "h"}}, "http://h/htbin/register.py | [htbin] [register.py]"},
      {"/htbin/x/../register.py", {{"host", "h"}}, "http://h/htbin/register.py | [htbin] [register.py]"},
      {"/sub/", {{"host", "h"}}, "http://h/sub/ | [sub] []"},
      {"/a%20b.html", {{"host", "h"}}, "http://h/a%20b.html | [a b.html]"},
      {"/a+b.html", {{"host", "h"}}, "http://h/a+b.html | [a+b.html]"},
      {"/%2Fetc%2Fpasswd", {{"host", "h"}}, "http://h/%2Fetc%2Fpasswd | [/etc/passwd]"},
      {"/%c3%a9", {{"host", "h"}}, "http://h/%C3%A9 | [\xC3\xA9]"},
      {"/a?", {{"host", "h"}}, "http://h/a | [a]"},
      {"/a?x=1&y", {{"host", "h"}}, "http://h/a?x=1&y | [a]"},
      {"/a b\"c", {{"host", "h"}}, "http://h/a%20b%22c | [a b\"c]"},
      {"/p%zz", {{"host", "h"}}, "http://h/p%25zz | [p%zz]"},
      {"/", {{"Host", "h"}, {"X-Forwarded-Host", "other.example, proxy"}, {"X-Forwarded-Proto", "https"}},
       "https://other.example/ |"},
      {"http://abs.example:81/x", {{"host", "h"}}, "http://abs.example:81/x | [x]"},
      {"/", {{"host", "User@H.Example"}}, "http://User@h.example/ |"},
      {"/", {{"host", "%41b%2f%c3%a9"}}, "http://ab%2F%C3%A9/ |"},
      {"/", {{"host", "h:0080"}}, "http://h:80/ |"},
      {"/", {{"host", "h:65535"}}, "http://h:65535/ |"},
  };
  for (const auto& r : rows) EXPECT_EQ(render(request_from(raw(r.target, r.headers))), r.want) << r.target;
}

TEST(request_from, bad_requests) {
  for (const char* target : {"/a#frag", "/%FF", "/a?x=%FF", "/a?%C3=1", "*", "/%C3%28", "http:htbin/register.py", "foo:bar"})
    EXPECT_THROW(request_from(raw(target, {{"host", "h"}})), bad_request_error) << target;
  raw_request empty_method = raw("/");
  empty_method.method = "";
  EXPECT_THROW(request_from(empty_method), bad_request_error);
}

TEST(request_from, a_port_past_16_bits_is_refused_not_wrapped) {
  for (const char* host : {"h:65536", "h:99999", "h:123456", "h:165536", "h:99999999999999999999999"}) {
    EXPECT_THAT([&] { request_from(raw("/", {{"host", host}})); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("Invalid port " + std::string(host).substr(2) + " in the requested URL")))
        << host;
  }
}

TEST(request_from, host_without_url_is_another_failure) {
  try {
    request_from(raw("/", {{"host", "a b"}}));
    FAIL();
  } catch (const bad_request_error&) {
    FAIL() << "a bad host is not a bad request";
  } catch (const std::exception&) {
  }
}

TEST(request_from, headers_lower_cased_without_transfer_encoding) {
  auto q = request_from(raw("/", {{"Host", "h"}, {"Transfer-Encoding", "chunked"}, {"X-A", "1"}, {"x-a", "2"}}));
  EXPECT_EQ(q.header("x-a"), "1,2");
  EXPECT_EQ(q.header("transfer-encoding"), std::nullopt);
  EXPECT_EQ(q.header("host"), "h");
}

}  // namespace
}  // namespace ruelle::http
