#include "src/static/static_handler.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "src/http/request_forming.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/unprivileged.h"

namespace ruelle::static_site {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// 1994-11-06 08:49:37 UTC, "Sun, 06 Nov 1994 08:49:37 GMT".
constexpr std::int64_t nov_6_1994 = 784111777;

// A site root in a fresh temporary directory, with verbs that lay out files, links and
// times, and a request helper that forms the Request as the session does (request_from).
class site_test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(base_ / "www");
    write("www/index.html", "<h1>home</h1>");
    write("www/page.html", std::string(1000, 'p'));
    write("secret.txt", "outside");
  }

  void write(const std::string& rel, const std::string& content) {
    test_support::write_file(base_ / rel, content);
  }
  void mkdir(const std::string& rel) { fs::create_directories(base_ / rel); }
  void link(const std::string& rel, const fs::path& target) { fs::create_symlink(target, base_ / rel); }
  void set_mtime(const std::string& rel, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (base_ / rel).c_str(), times, 0), 0);
  }
  fs::path root() const { return base_ / "www"; }

  static_handler handler() const { return static_handler::create(root().string(), "index.html"); }

  // The Request as the session forms it from a request line's method and target, with
  // no Host header: the requested URL is http://localhost:8123 and the target.
  static http::request make_request(std::string_view method, std::string_view target,
                                    http::request_headers headers = {}) {
    http::raw_request raw;
    raw.method = method;
    raw.target = target;
    raw.headers = std::move(headers);
    raw.local_authority = "localhost:8123";
    return http::request_from(raw);
  }

  // Status, headers one a line, then the body: "-", "text <t>" or "file <path below base> @off+len".
  std::string str(const http::response& res) const {
    std::string out = std::to_string(res.status());
    for (const auto& [name, value] : res.headers()) out += "\n" + name + ": " + value;
    out += "\n\n";
    const auto& body = res.content();
    if (auto* t = std::get_if<http::text_body>(&body)) {
      out += "text " + t->text;
    } else if (auto* f = std::get_if<http::file_body>(&body)) {
      out += "file " + fs::path(f->path).lexically_relative(base_.path()).string() + " @" +
             std::to_string(f->offset) + "+" + std::to_string(f->length);
    } else {
      out += "-";
    }
    return out;
  }

  std::string answer(std::string_view target, http::request_headers headers = {},
                     std::string_view method = "GET") const {
    return str(handler()(make_request(method, target, std::move(headers))));
  }
  int status_of(std::string_view target) const { return handler()(make_request("GET", target)).status(); }

  test_support::scratch_dir base_;
};

constexpr const char* not_found = "404\ncontent-length: 9\n\ntext Not Found";

// ---- creation -------------------------------------------------------------------------

TEST_F(site_test, create_resolves_the_root_through_links) {
  link("alias", "www");
  EXPECT_EQ(static_handler::create((base_ / "alias").string(), "index.html").root(), root().string());
}

TEST_F(site_test, create_refuses_a_missing_directory_or_a_file) {
  for (std::string path : {(base_ / "nothing").string(), (base_ / "secret.txt").string()}) {
    EXPECT_THAT([&] { static_handler::create(path, "index.html"); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("A directory corresponding to fileSystemPath \"" + path + "\" could not be found")));
  }
  EXPECT_THAT([] { static_handler::create("../www-none", "index.html"); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("A directory corresponding to fileSystemPath \"../www-none\" could not be found")));
}

// ---- lookup ---------------------------------------------------------------------------

TEST_F(site_test, root_serves_its_index_without_redirect) {
  set_mtime("www/index.html", nov_6_1994, 0);
  EXPECT_EQ(answer("/"),
            "200\nlast-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\n"
            "content-type: text/html\ncontent-length: 13\n\nfile www/index.html @0+13");
}

TEST_F(site_test, directory_without_slash_is_redirected_after_the_checks) {
  write("www/sub/index.html", "sub");
  EXPECT_EQ(answer("/sub"), "301\nlocation: http://localhost:8123/sub/\ncontent-length: 0\n\n-");
  EXPECT_EQ(answer("/sub?x=1"), "301\nlocation: http://localhost:8123/sub/?x=1\ncontent-length: 0\n\n-");
  EXPECT_EQ(answer("/sub?"), "301\nlocation: http://localhost:8123/sub/\ncontent-length: 0\n\n-");
  // The location is the requested URL, as the Host and forwarding headers name it.
  EXPECT_EQ(answer("/sub", {{"host", "example.org"}, {"x-forwarded-proto", "https"}}),
            "301\nlocation: https://example.org/sub/\ncontent-length: 0\n\n-");
  EXPECT_THAT(answer("/sub/"), HasSubstr("file www/sub/index.html @0+3"));
  EXPECT_THAT(answer("/sub/", {}, "HEAD"), HasSubstr("content-length: 3\n\n-"));
}

TEST_F(site_test, not_found_cases) {
  mkdir("www/empty");
  mkdir("www/dirindex/index.html");  // the default document is a directory
  link("www/broken", "nowhere");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  write("www/outidx/keep", "");
  link("www/outidx/index.html", base_ / "secret.txt");
  const char* targets[] = {
      "/missing.html", "/empty",    "/empty/", "/dirindex", "/dirindex/", "/broken", "/pipe",
      "/outidx",  // default document outside the root: 404, not a redirect
      "/page.html/x",  "/missing/",
  };
  for (const char* target : targets) EXPECT_EQ(answer(target), not_found) << target;
}

TEST_F(site_test, paths_leaving_the_root_are_refused) {
  std::string root_as_segment = root().string();  // e.g. /tmp/ruelle-site-X/www
  std::string encoded_root;
  for (char c : root_as_segment) encoded_root += c == '/' ? std::string("%2F") : std::string(1, c);
  std::string secret = (base_ / "secret.txt").string();
  std::string encoded_secret;
  for (char c : secret) encoded_secret += c == '/' ? std::string("%2F") : std::string(1, c);
  mkdir("www2");
  write("www2/index.html", "sibling");
  // Refused paths are decided by name: the files outside are never opened.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const char* outside : {"secret.txt", "www2/index.html", "www2"})
    ASSERT_GE(::inotify_add_watch(watch, (base_ / outside).c_str(), IN_OPEN | IN_ACCESS), 0) << outside;

  EXPECT_EQ(answer("/%2Fetc%2Fpasswd"), not_found);
  EXPECT_EQ(answer("/" + encoded_secret), not_found);  // absolute path outside
  EXPECT_EQ(answer("/..%2Fsecret.txt"), not_found);    // climbs one level
  EXPECT_EQ(answer("/page.html%2F..%2F..%2Fsecret.txt"), not_found);
  EXPECT_EQ(answer("/..%2Fwww2%2Findex.html"), not_found);  // sibling sharing the root's prefix
  EXPECT_EQ(answer("/..%2Fwww2%2F"), not_found);
  char events[4096];
  EXPECT_EQ(::read(watch, events, sizeof events), -1) << "a file outside the root was opened";
  ::close(watch);
  EXPECT_EQ(status_of("/" + encoded_root + "%2Findex.html"), 200);  // absolute path inside
  EXPECT_EQ(status_of("/..%2Fwww%2Fpage.html"), 200);               // climbs out and back in
}

TEST_F(site_test, dot_dot_names_inside_the_root_are_served) {
  write("www/..x", "dots");
  EXPECT_THAT(answer("/..x"), HasSubstr("file www/..x @0+4"));
}

TEST_F(site_test, links_are_checked_on_their_target_and_typed_by_their_own_name) {
  link("www/out.html", base_ / "secret.txt");
  link("www/alias.txt", "page.html");
  link("www/outdir", base_.path());
  EXPECT_EQ(answer("/out.html"), not_found);
  EXPECT_EQ(answer("/outdir/secret.txt"), not_found);
  std::string alias = answer("/alias.txt");
  EXPECT_THAT(alias, HasSubstr("content-type: text/plain\n"));
  EXPECT_THAT(alias, HasSubstr("file www/page.html @0+1000"));  // sent from the checked real path
}

// The check is made on the file found: a directory reached through a link that leaves the
// root is not refused for that, and its default document is served when it leads back in.
TEST_F(site_test, a_directory_through_an_outside_link_is_judged_by_its_default_document) {
  mkdir("outside");
  link("outside/index.html", root() / "page.html");
  link("www/outlink", base_ / "outside");
  mkdir("outside-bare");
  write("outside-bare/keep", "");
  link("www/barelink", base_ / "outside-bare");
  link("www/secretlink", base_.path());  // the default document would be outside: none here
  write("index.html", "outside index");
  struct lookup_case {
    const char* target;
    std::string want;
  };
  const lookup_case cases[] = {
      {"/outlink/", "200\n"},
      {"/outlink", "301\nlocation: http://localhost:8123/outlink/\ncontent-length: 0\n\n-"},
      {"/outlink?x=1", "301\nlocation: http://localhost:8123/outlink/?x=1\ncontent-length: 0\n\n-"},
      {"/outlink/index.html", "200\n"},
      {"/barelink/", not_found},
      {"/barelink", not_found},
      {"/secretlink/", not_found},
      {"/secretlink", not_found},
  };
  for (const auto& c : cases) EXPECT_THAT(answer(c.target), ::testing::StartsWith(c.want)) << c.target;
  // Served from the real path below the root, typed by the name found.
  EXPECT_THAT(answer("/outlink/"), HasSubstr("content-type: text/html\n"));
  EXPECT_THAT(answer("/outlink/"), HasSubstr("file www/page.html @0+1000"));
}

TEST_F(site_test, names_are_taken_as_decoded) {
  write("www/a b.html", "space");
  write("www/a+b.html", "plus");
  EXPECT_THAT(answer("/a%20b.html"), HasSubstr("file www/a b.html @0+5"));
  EXPECT_THAT(answer("/a+b.html"), HasSubstr("file www/a+b.html @0+4"));
  EXPECT_THAT(answer("/page.html/"), HasSubstr("200\n"));
  EXPECT_THAT(answer("/page.html/"), HasSubstr("file www/page.html @0+1000"));
}

TEST_F(site_test, nul_in_a_segment_names_no_file) {
  // Cut at the NUL, these would name page.html and the directory sub.
  write("www/sub/index.html", "sub");
  EXPECT_EQ(answer("/page.html%00.png"), not_found);
  EXPECT_EQ(answer("/sub%00"), not_found);
  EXPECT_EQ(answer("/sub%00/"), not_found);
}

TEST_F(site_test, every_method_is_answered_alike) {
  std::string get = answer("/page.html");
  for (const char* method : {"POST", "DELETE", "PUT", "get"}) {
    EXPECT_EQ(answer("/page.html", {}, method), get) << method;
  }
}

// ---- file responses -------------------------------------------------------------------

TEST_F(site_test, whole_file_and_head) {
  set_mtime("www/page.html", nov_6_1994, 0);
  const std::string headers =
      "200\nlast-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\n"
      "content-type: text/html\ncontent-length: 1000\n\n";
  EXPECT_EQ(answer("/page.html"), headers + "file www/page.html @0+1000");
  EXPECT_EQ(answer("/page.html", {}, "HEAD"), headers + "-");
}

TEST_F(site_test, file_without_media_type) {
  write("www/README", "read me");
  set_mtime("www/README", nov_6_1994, 0);
  EXPECT_EQ(answer("/README"),
            "200\nlast-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\n"
            "content-length: 7\n\nfile www/README @0+7");
}

TEST_F(site_test, ranges) {
  set_mtime("www/page.html", nov_6_1994, 0);
  const std::string head =
      "last-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\ncontent-type: text/html\n";
  EXPECT_EQ(answer("/page.html", {{"range", "bytes=-200"}}),
            "206\n" + head +
                "content-length: 200\ncontent-range: bytes 800-999/1000\n\n"
                "file www/page.html @800+200");
  EXPECT_EQ(answer("/page.html", {{"range", "bytes=0-499"}}, "HEAD"),
            "206\n" + head + "content-length: 500\ncontent-range: bytes 0-499/1000\n\n-");
  EXPECT_EQ(answer("/page.html", {{"range", "bytes=1000-2000"}}), "416\n" + head + "content-length: 0\n\n-");
  EXPECT_THAT(answer("/page.html", {{"range", "bytes=1000-"}}), HasSubstr("file www/page.html @0+1000"));
  EXPECT_THAT(answer("/page.html", {{"range", "bytes=0-1"}, {"range", "bytes=2-3"}}),
              HasSubstr("file www/page.html @0+1000"));  // two headers join and never match
  EXPECT_THROW(answer("/page.html", {{"range", "bytes=" + std::string(20, '9') + "-"}}), std::out_of_range);
}

TEST_F(site_test, ranges_of_an_empty_file) {
  write("www/empty.txt", "");
  EXPECT_THAT(answer("/empty.txt", {{"range", "bytes=0-0"}}), HasSubstr("416\n"));
  for (const char* range : {"bytes=0-", "bytes=-5"}) {
    std::string a = answer("/empty.txt", {{"range", range}});
    EXPECT_THAT(a, HasSubstr("200\n")) << range;
    EXPECT_THAT(a, HasSubstr("content-length: 0\n\nfile www/empty.txt @0+0")) << range;
  }
}

TEST_F(site_test, if_modified_since) {
  set_mtime("www/page.html", nov_6_1994, 0);
  struct since_case {
    const char* since;
    int want;
  };
  constexpr since_case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 304},   // equal
      {"Sunday, 06-Nov-94 08:49:37 GMT", 304},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", 304},        // asctime
      {"Sun, 06 Nov 1994 08:49:36 GMT", 200},   // one second earlier
      {"Sunday, 06-Nov-94 08:49:36 GMT", 200}, {"Sun Nov  6 08:49:36 1994", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handler()(make_request("GET", "/page.html", {{"if-modified-since", c.since}})).status(), c.want)
        << c.since;
  }
  EXPECT_EQ(handler()(make_request("GET", "/page.html", {{"if-modified-since", "Fri, 01 Jan 2100 00:00:00 GMT"}}))
                .status(),
            304);  // a date in the future
}

TEST_F(site_test, not_modified_carries_only_date) {
  set_mtime("www/page.html", nov_6_1994, 0);
  auto res = handler()(make_request("GET", "/page.html",
                                    {{"if-modified-since", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                     {"range", "bytes=0-10"}}));  // the range is not looked at
  EXPECT_EQ(res.status(), 304);
  ASSERT_TRUE(res.header("date"));
  EXPECT_THAT(*res.header("date"), ::testing::EndsWith(" GMT"));
  EXPECT_FALSE(res.header("last-modified"));
  EXPECT_FALSE(res.header("content-type"));
  EXPECT_FALSE(res.header("accept-ranges"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(res.content()));
}

TEST_F(site_test, invalid_if_modified_since_fails_before_the_range) {
  const char* invalid[] = {
      "yesterday",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 31 Apr 2024 10:00:00 GMT",
      "",
  };
  for (const char* since : invalid) {
    EXPECT_THAT(
        [&] {
          handler()(make_request("GET", "/page.html",
                                 {{"if-modified-since", since}, {"range", "bytes=99999999999999999999-"}}));
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("Invalid HTTP date")))
        << since;
  }
}

TEST_F(site_test, modification_time_is_cut_to_whole_seconds) {
  // 2024-04-30 10:00:00.900 UTC
  constexpr std::int64_t ten_o_clock = 1714471200;
  set_mtime("www/page.html", ten_o_clock, 900'000'000);
  EXPECT_THAT(answer("/page.html"), HasSubstr("last-modified: Tue, 30 Apr 2024 10:00:00 GMT\n"));
  EXPECT_EQ(handler()(make_request("GET", "/page.html", {{"if-modified-since", "Tue, 30 Apr 2024 10:00:00 GMT"}}))
                .status(),
            304);
  EXPECT_EQ(handler()(make_request("GET", "/page.html", {{"if-modified-since", "Tue, 30 Apr 2024 09:59:59 GMT"}}))
                .status(),
            200);
}

TEST_F(site_test, changes_take_effect_with_the_next_request) {
  EXPECT_EQ(status_of("/new.html"), 404);
  write("www/new.html", "new");
  EXPECT_EQ(status_of("/new.html"), 200);
}

// The root is resolved once, but looked up by that path on every request: a root moved
// away leaves the site empty, and a directory put in its place is served.
TEST_F(site_test, the_root_path_is_what_is_served_after_a_move) {
  const static_handler site = handler();
  const auto length_of = [&](std::string_view target) {
    const http::response res = site(make_request("GET", target));
    const auto* f = std::get_if<http::file_body>(&res.content());
    return f == nullptr ? std::to_string(res.status()) : std::to_string(f->length);
  };
  write("www/new.html", "old");
  EXPECT_EQ(length_of("/new.html"), "3");
  fs::rename(root(), base_ / "moved");
  EXPECT_EQ(length_of("/new.html"), "404");
  write("www/new.html", "newer");
  EXPECT_EQ(length_of("/new.html"), "5");
}

// With no descriptor left, a file whose body is to be sent fails the request (so the
// console shows a failure, not a success); answers that send no bytes still work.
TEST_F(site_test, a_file_that_cannot_be_opened_fails_the_request) {
  const auto h = handler();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hogs;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hogs.push_back(fd);
  // Only plain values are taken while no descriptor is left: the checks come after, since
  // the sanitizers' own checks may need a descriptor.
  std::exception_ptr failure;
  try {
    h(make_request("GET", "/page.html"));
  } catch (...) {
    failure = std::current_exception();
  }
  const int head = h(make_request("HEAD", "/page.html")).status();
  const int unsatisfiable = h(make_request("GET", "/page.html", {{"range", "bytes=2000-3000"}})).status();
  const int missing = h(make_request("GET", "/missing.html")).status();
  for (int fd : hogs) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_TRUE(failure) << "the request did not fail";
  EXPECT_THAT([&] { std::rethrow_exception(failure); },
              ThrowsMessage<std::system_error>(
                  StrEq("Cannot open the file " + (root() / "page.html").string() + ": Too many open files")));
  EXPECT_EQ(head, 200);
  EXPECT_EQ(unsatisfiable, 416);
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(h(make_request("GET", "/page.html")).status(), 200);
}

// A file the server may not read is examined without reading it: the answers that carry
// none of its bytes are made as for any file, and one that would carry them fails with
// the open's own failure. A directory that may be entered but not listed still gives its
// default document; one that may not be entered is like nothing at all.
TEST_F(site_test, a_file_that_may_not_be_read) {
  set_mtime("www/page.html", nov_6_1994, 0);
  write("www/sub/index.html", "sub");
  write("www/closed/index.html", "closed");
  fs::permissions(root() / "page.html", fs::perms::none);
  fs::permissions(root() / "sub/index.html", fs::perms::none);
  fs::permissions(root() / "closed", fs::perms(0311));  // entered, not listed
  mkdir("www/shut");
  write("www/shut/page.html", "shut");
  fs::permissions(root() / "shut", fs::perms::none);
  fs::permissions(base_.path(), fs::perms(0755));  // for the user "nobody"
  const std::string headers =
      "last-modified: Sun, 06 Nov 1994 08:49:37 GMT\naccept-ranges: bytes\ncontent-type: text/html\n";
  struct row {
    const char* target;
    http::request_headers headers;
    const char* method;
    std::string want;
  };
  const row rows[] = {
      {"/page.html", {}, "GET", "Cannot open the file " + (root() / "page.html").string() + ": Permission denied"},
      {"/page.html", {}, "HEAD", "200\n" + headers + "content-length: 1000\n\n-"},
      {"/page.html", {{"range", "bytes=1000-2000"}}, "GET", "416\n" + headers + "content-length: 0\n\n-"},
      {"/sub", {}, "GET", "301\nlocation: http://localhost:8123/sub/\ncontent-length: 0\n\n-"},
      {"/sub/", {}, "GET", "Cannot open the file " + (root() / "sub/index.html").string() + ": Permission denied"},
      {"/closed/", {}, "GET", "200"},
      {"/shut/page.html", {}, "GET", not_found},
  };
  for (const row& r : rows) {
    const std::string got = test_support::as_unprivileged([&] {
      const std::string answer = str(handler()(make_request(r.method, r.target, r.headers)));
      return r.want == "200" ? answer.substr(0, 3) : answer;
    });
    EXPECT_EQ(got, r.want) << r.method << " " << r.target;
  }
  const std::string since = test_support::as_unprivileged([&] {
    return std::to_string(
        handler()(make_request("GET", "/page.html", {{"if-modified-since", "Sun, 06 Nov 1994 08:49:37 GMT"}}))
            .status());
  });
  EXPECT_EQ(since, "304");
}

}  // namespace
}  // namespace ruelle::static_site
