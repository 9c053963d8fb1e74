/*
 * Checks how a raw request (method, target, headers, local authority) becomes a request with a
 * URL, decoded path segments and lower-cased headers, and which exception each kind of bad input
 * raises. Most tests build the input with raw and flatten the result to one string, so a table row
 * can state it whole. Others run the same input through request_from and request_from_grammar, or
 * through a fresh request and a reused one, and require equal outcomes, failures included.
 */
#include "src/http/request_forming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle::http {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

using H = request_headers;

// Without a host header the local authority supplies the URL's host and port, as the "/index.html"
// row shows.
raw_request raw(std::string_view target, H headers = {}) {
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
  // An empty query prints nothing, so "/a?" and "/a" look the same here.
  if (!q.url.query.empty()) out += "?" + q.url.query;
  out += " |";
  // The brackets keep an empty segment visible: "/sub/" gives "[sub] []", while "/" gives none.
  for (const auto& s : q.segments) out += " [" + s + "]";
  return out;
}

// The URL keeps a normalized, still encoded path, while segments are fully decoded. So %72 becomes
// a plain r in both, but %2F stays encoded in the URL and turns into a slash inside one segment:
// "/%2Fetc%2Fpasswd" is the single segment "/etc/passwd". Dot segments are resolved, a plus stays
// a plus, and a percent sign without two hex digits is taken literally and written as %25.
TEST(request_from, requested_url_and_segments) {
  struct row {
    const char* target;
    H headers;
    const char* want;
  };
  // An absolute target beats the host header, and X-Forwarded-Host beats Host. Where a header
  // lists or repeats values the first one counts, even an empty one: hosts "" and "b.example" give
  // an empty host. Ports are read as numbers, so 0080 becomes 80.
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
      {"/",
       {{"Host", "h"}, {"X-Forwarded-Host", "other.example, proxy"}, {"X-Forwarded-Proto", "https"}},
       "https://other.example/ |"},
      {"http://abs.example:81/x", {{"host", "h"}}, "http://abs.example:81/x | [x]"},
      {"/", {{"host", "User@H.Example"}}, "http://User@h.example/ |"},
      {"/", {{"host", "%41b%2f%c3%a9"}}, "http://ab%2F%C3%A9/ |"},
      {"/", {{"host", "h:0080"}}, "http://h:80/ |"},
      {"/", {{"host", "h:65535"}}, "http://h:65535/ |"},
      {"/", {{"host", "a.example"}, {"Host", "b.example"}}, "http://a.example/ |"},
      {"/", {{"host", ""}, {"host", "b.example"}}, "http:/// |"},
      {"/", {{"x-forwarded-proto", "https, http"}, {"x-forwarded-proto", "ftp"}, {"host", "h"}}, "https://h/ |"},
  };
  for (const auto& r : rows) EXPECT_EQ(render(request_from(raw(r.target, r.headers))), r.want) << r.target;
}

TEST(request_from, bad_requests) {
  for (const char* target :
       {"/a#frag", "/%FF", "/a?x=%FF", "/a?%C3=1", "*", "/%C3%28", "http:htbin/register.py", "foo:bar"})
    EXPECT_THROW(request_from(raw(target, {{"host", "h"}})), bad_request_error) << target;
  raw_request empty_method = raw("/");
  empty_method.method = "";
  EXPECT_THROW(request_from(empty_method), bad_request_error);
}

// Cut to 16 bits, 65536 would become 0 and 165536 would become 34464, both usable ports. The last
// host overflows even 64 bits, and the message must still show its digits as sent.
TEST(request_from, a_port_past_16_bits_is_refused_not_wrapped) {
  for (const char* host : {"h:65536", "h:99999", "h:123456", "h:165536", "h:99999999999999999999999"}) {
    EXPECT_THAT(
        [&] {
          request_from(raw("/", {{"host", host}}));
        },
        ThrowsMessage<std::invalid_argument>(
            StrEq("Invalid port " + std::string(host).substr(2) + " in the requested URL")))
        << host;
  }
}

// Code that handles bad_request_error must not catch this one, so that type is caught first and
// fails the test; another standard exception passes.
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

// The outcome of forming, for comparing two ways of forming: the URL and segments, or
// the failure's type and text.
std::string formed(request (*form)(raw_request), const raw_request& r) {
  // The prefix records the exception's type, so equal texts from different types still differ.
  // Other exception types escape and fail the test.
  try {
    return render(form(r));
  } catch (const bad_request_error& e) {
    return std::string("bad request: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("no URL: ") + e.what();
  }
}

// The shortcut for plain requests must give what the URL grammar gives, at the edges of
// what counts as plain and just past them.
TEST(request_from, the_plain_shortcut_gives_what_the_grammar_gives) {
  // Names that merely contain dots, such as "/.x" and "/...", sit beside real dot segments, and
  // dots after the question mark belong to the query.
  const char* targets[] = {"/",         "//",
                           "/a//b/",    "/a/b.html",
                           "/.x",       "/x.",
                           "/...",      "/a/.../b",
                           "/.",        "/..",
                           "/a/./b",    "/a/../b",
                           "/a/..",     "/./",
                           "/a?",       "/?",
                           "/a?b?c",    "/a?x=/../y",
                           "/?.",       "/a?%41",
                           "/%41",      "/:@!$&'()*+,;=-_~",
                           "/a#",       "/a b",
                           "/\xC3\xA9", "/["};
  const char* hosts[] = {"h",         "H.Example",    "h:",
                         "h:0",       "h:80",         "h:00080",
                         "h:65535",   "h:65536",      "h:123456",
                         "1.2.3.4:8", "99.29.99.29.", "1.2.3.4.5",
                         "1.2.3",     "01.2.3.4",     "255.255.255.255",
                         "256.1.1.1", "1.2.3.4x",     "3com.example",
                         "a-b.c",     ":80",          "",
                         "h:8:9",     "h:x",          "u@h",
                         "[::1]:80",  "h%41",         "a_b",
                         "h, other"};
  for (const char* target : targets) {
    for (const char* host : hosts) {
      const raw_request r = raw(target, {{"host", host}});
      EXPECT_EQ(formed(request_from, r), formed(request_from_grammar, r)) << target << " with host " << host;
    }
  }
  // Each thread keeps its last plain authority and what it gave: one host request after
  // request, then the next (plain or not), must still give what the grammar gives.
  for (const char* host : hosts) {
    // The repeated "/a" can be served from what the thread kept, and "/b?q" shows that only the
    // authority is reused, not the path or query.
    for (const char* target : {"/a", "/a", "/b?q"}) {
      const raw_request r = raw(target, {{"host", host}});
      EXPECT_EQ(formed(request_from, r), formed(request_from_grammar, r)) << target << " with host " << host;
    }
  }
  for (const char* proto : {"https", "HTTP", "h+t-t.p", "1http", ""}) {
    const raw_request r = raw("/a", {{"host", "h"}, {"x-forwarded-proto", proto}});
    EXPECT_EQ(formed(request_from, r), formed(request_from_grammar, r)) << proto;
  }
}

// An IPv6 literal with "::" before "." is refused with one text, whichever header or target
// carries it; literals around it are left to the URL grammar.
TEST(request_from, a_dot_after_a_double_colon_in_an_ip_literal_has_one_answer) {
  struct row {
    const char* target;
    H headers;
    std::string want;
  };
  // The same literal is "no URL" when a header carries it and "bad request" when the target does.
  // A complete IPv4 tail after "::" is accepted, and so is the "v1." form; brackets in the path
  // are not a host at all.
  const row rows[] = {
      {"/", {{"host", "[::."}}, "no URL: Cannot form a URL with the host \"[::.\": invalid"},
      {"/", {{"host", "[1::.2]:80"}}, "no URL: Cannot form a URL with the host \"[1::.2]:80\": invalid"},
      {"/",
       {{"host", "h"}, {"x-forwarded-host", "u@[::.1]"}},
       "no URL: Cannot form a URL with the host \"u@[::.1]\": invalid"},
      {"http://[::./", {}, "bad request: Invalid request target \"http://[::./\": invalid"},
      {"http://u@[::1.2]:8?q", {}, "bad request: Invalid request target \"http://u@[::1.2]:8?q\": mismatch"},
      {"/", {{"host", "[::1.2.3.4]"}}, "http://[::1.2.3.4]/ |"},
      {"/", {{"host", "[v1.::.]"}}, "http://[v1.::.]/ |"},
      {"http://h/[::.]", {}, "bad request: Invalid request target \"http://h/[::.]\": leftover"},
  };
  // Both ways are held to a fixed text, since comparing them with each other would miss an error
  // they share.
  for (const auto& r : rows) {
    EXPECT_EQ(formed(request_from, raw(r.target, r.headers)), r.want) << r.target;
    EXPECT_EQ(formed(request_from_grammar, raw(r.target, r.headers)), r.want) << r.target;
  }
}

// Everything forming sets: method, version, headers, then the URL and segments.
std::string all_of(const request& q) {
  std::string out = q.method + " " + std::to_string(q.version) + " " + render(q);
  for (const auto& [name, value] : q.headers) out += " {" + std::string(name) + ": " + std::string(value) + "}";
  return out;
}

// A session forms each request into the Request of the one before: nothing of an
// earlier request (a userinfo, a port, a query, more segments or headers, a failure
// half-way) may show through.
TEST(form_request, a_request_formed_over_another_gives_what_a_new_one_gives) {
  struct row {
    const char* method;
    unsigned version;
    const char* target;
    H headers;
  };
  const std::string long_value(64, 'v');  // past the strings' inline storage
  // The order matters: the first row leaves a userinfo, a port, a query, three segments and long
  // values for the bare "/" after it, and each failing row is followed by one that must come out
  // clean.
  const row rows[] = {
      {"POST", 10, "http://u@abs.example:81/a/b/c?x=1", {{"Host", "h"}, {"Cookie", long_value}, {"X-A", "1"}}},
      {"GET", 11, "/", {{"host", "h"}}},
      {"GET", 11, "/%41/b?q", {{"host", "u@h:8080"}, {"Accept", long_value}}},
      {"GET", 11, "/%42", {{"host", "h"}}},
      {"GET", 11, "/x#frag", {{"host", "h"}, {"X-B", "2"}}},
      {"GET", 11, "/plain/page.html", {}},
      {"", 11, "/", {{"host", "h"}}},
      {"HEAD", 11, "/d/", {{"Host", "H:1"}, {"Transfer-Encoding", "chunked"}, {"X-C", "3"}}},
  };
  request reused;
  raw_request read;  // as the request reader keeps it: its list cleared and filled again
  for (const auto& r : rows) {
    raw_request in = raw(r.target, r.headers);
    in.method = r.method;
    in.version = r.version;
    std::string fresh, again;
    try {
      // request_from takes its argument by value, so in is still whole when read is filled from it
      // below.
      fresh = all_of(request_from(in));
    } catch (const std::exception& e) {
      fresh = e.what();
    }
    read.method = in.method;
    read.version = in.version;
    read.target = in.target;
    read.local_authority = in.local_authority;
    read.headers.clear();
    for (const auto& [name, value] : in.headers) read.headers.add(name, value);
    try {
      // A throw here can leave reused half formed; it is not reset, and the next row is formed
      // over it.
      form_request(reused, read);
      again = all_of(reused);
    } catch (const std::exception& e) {
      again = e.what();
    }
    EXPECT_EQ(again, fresh) << r.target;
    EXPECT_EQ(reused.body, nullptr);
  }
}

}  // namespace
}  // namespace ruelle::http
