/*
 * Feeds literal strings to the path and URL helpers and compares the strings or flags they return,
 * creating no files. The tests cover turning request segments into a candidate path, judging that
 * path against a root by its text, cutting the root off the front, and writing a redirect's
 * location. Most use a table of rows whose failure message names the row. The two containment
 * tests differ on purpose: one accepts the root itself, the other wants something below it.
 */
#include "src/static/static_lookup.h"

#include <gtest/gtest.h>

namespace ruelle::static_site {
namespace {

// Segments arrive already decoded, so one may hold a slash. Empty segments add nothing, a segment
// starting with a slash replaces everything before it, and dot-dot is kept as written: "sub",
// "/etc/", "passwd" gives "/etc/passwd". Judging whether the result stays below the root is left
// to the containment checks.
TEST(static_lookup, candidate_path) {
  struct candidate_case {
    std::vector<std::string> segments;
    std::string want;
  };
  const candidate_case cases[] = {
      {{}, "/srv/www"},
      {{""}, "/srv/www"},
      {{"index.html"}, "/srv/www/index.html"},
      {{"sub", ""}, "/srv/www/sub"},
      {{"page.html", ""}, "/srv/www/page.html"},
      {{"a", "", "b"}, "/srv/www/a/b"},
      {{"a b.html"}, "/srv/www/a b.html"},
      {{"a+b.html"}, "/srv/www/a+b.html"},
      {{"/etc/passwd"}, "/etc/passwd"},             // %2Fetc%2Fpasswd
      {{"sub", "/etc/", "passwd"}, "/etc/passwd"},  // no doubled slash after "/etc/"
      {{"/srv/www/index.html"}, "/srv/www/index.html"},
      {{"../../etc/passwd"}, "/srv/www/../../etc/passwd"},  // ..%2F..%2Fetc%2Fpasswd
      {{"..", "x"}, "/srv/www/../x"},
      {{std::string("a\0b", 3)}, std::string("/srv/www/a\0b", 12)},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets keep empty segments visible in a failure: "sub" followed by an empty one prints as
    // [sub][].
    for (const auto& s : c.segments) joined += "[" + s + "]";
    EXPECT_EQ(build_candidate_path("/srv/www", c.segments), c.want) << joined;
  }
  // A root that already ends in a slash gets no second one, so the result is not "//a".
  EXPECT_EQ(build_candidate_path("/", {"a"}), "/a");
}

// Dot-dot is resolved before the comparison: "/srv/www/a/../../www2/x" becomes "/srv/www2/x",
// which shares the root's letters but not its last component. Above "/" there is nothing, so
// "/../etc" becomes "/etc" and stays within.
TEST(static_lookup, containment_by_name_alone) {
  struct within_case {
    std::string_view root, path;
    bool within;
  };
  constexpr within_case cases[] = {
      {"/srv/www", "/srv/www", true},
      {"/srv/www", "/srv/www/", true},
      {"/srv/www", "/srv/www/a/b.html", true},
      {"/srv/www", "/srv/www/a/../b.html", true},
      {"/srv/www", "/srv/www/./a//b", true},
      {"/srv/www", "/srv/www/..x", true},
      {"/srv/www", "/etc/passwd", false},                // %2Fetc%2Fpasswd
      {"/srv/www", "/srv/www/../../etc/shadow", false},  // ..%2F..%2Fetc%2Fshadow
      {"/srv/www", "/srv/www/a/../../www2/x", false},
      {"/srv/www", "/srv/www2/x", false},
      {"/srv/www", "/srv", false},
      {"/srv/www", "/srv/www/..", false},
      {"/srv/www", "/proc/self/status", false},
      {"/srv/www", "/srv/www/a/", true},
      {"/", "/", true},
      {"/", "/../etc", true},
      {"/", "/a/b", true},
      {"/", "//a", true},
  };
  for (const auto& c : cases) {
    std::string storage;
    const auto normal = lexically_within(c.root, c.path, storage);
    EXPECT_EQ(normal.has_value(), c.within) << c.root << " " << c.path;
    // A refused path yields no value, so the normal form is compared only for accepted rows.
    if (normal) {
      EXPECT_EQ(*normal, lexically_normal(c.path)) << c.path;
    }
  }
  // The dot and the doubled slash vanish and dot-dot removes b, leaving "/a/c"; at the top,
  // dot-dot has nothing to remove.
  EXPECT_EQ(lexically_normal("/a/./b//../c"), "/a/c");
  EXPECT_EQ(lexically_normal("/../.."), "/");
}

// The shortcut must say "normal" exactly when normalising changes nothing.
TEST(static_lookup, a_path_is_normal_when_normalising_keeps_it) {
  // No row states its expected answer: lexically_normal supplies it. Names such as "/..." and
  // "/..a" begin with dots yet are ordinary, so a test that only looks for leading dots would
  // disagree here.
  for (const char* path :
       {"/",      "//",      "/a",  "/a/", "/a//b", "/a/b",    "/.",     "/..",      "/...", "/a/.", "/a/..",
        "/a/./b", "/a/../b", "/.a", "/a.", "/..a",  "/a/.b/c", "/a/..b", "/a/b/...", "/./a", "/../a"}) {
    EXPECT_EQ(is_lexically_normal(path), lexically_normal(path) == path) << path;
    // The view is the normal form, and refers to the path itself only when it is normal.
    const std::string_view text(path);
    // Declared before the view and in the same scope, so that a view resting on this buffer stays
    // valid through the checks below.
    std::string storage;
    const std::string_view normal = lexically_normal_view(text, storage);
    EXPECT_EQ(normal, lexically_normal(path)) << path;
    // Equal text would not reveal a needless copy; comparing addresses does.
    EXPECT_EQ(normal.data() == text.data(), is_lexically_normal(path)) << path;
  }
}

TEST(static_lookup, join_path) {
  EXPECT_EQ(join_path("/srv/www/sub", "index.html"), "/srv/www/sub/index.html");
  EXPECT_EQ(join_path("/srv/www/sub/", "index.html"), "/srv/www/sub/index.html");
}

// The root must be followed by a component boundary, so "/srv/wwwindex.html" is outside although
// it begins with "/srv/www". The root is not inside itself, even when it is "/".
TEST(static_lookup, containment_is_component_wise) {
  struct inside_case {
    const char* root;
    const char* real;
    bool want;
  };
  constexpr inside_case cases[] = {
      {"/srv/www", "/srv/www/index.html", true},
      {"/srv/www", "/srv/www/sub/index.html", true},
      {"/srv/www", "/srv/www/..x", true},
      {"/srv/www", "/srv/www/.hidden", true},
      {"/srv/www", "/srv/www", false},
      {"/srv/www", "/srv/www2/index.html", false},
      {"/srv/www", "/srv/www2", false},
      {"/srv/www", "/srv/ww", false},
      {"/srv/www", "/srv", false},
      {"/srv/www", "/etc/passwd", false},
      {"/srv/www", "/srv/wwwindex.html", false},
      {"/", "/etc/passwd", true},
      {"/", "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside(c.root, c.real), c.want) << c.root << " " << c.real;
}

// The root is matched as text, without normalising, so "/srv/./www/a" gives no value. Slashes
// after the root are dropped, since "/a" left from "/srv/www//a" would be an absolute path; an
// empty remainder becomes ".".
TEST(static_lookup, path_below_root) {
  struct below_case {
    std::string_view root, path;
    const char* want;  // nullptr when the text does not begin with the root
  };
  constexpr below_case cases[] = {
      {"/srv/www", "/srv/www", "."},
      {"/srv/www", "/srv/www/", "."},
      {"/srv/www", "/srv/www/a/b.html", "a/b.html"},
      {"/srv/www", "/srv/www//a", "a"},
      {"/srv/www", "/srv/www/../www/a", "../www/a"},  // the kernel walks it, beneath the root
      {"/srv/www", "/srv/www/..x", "..x"},
      {"/srv/www", "/srv/www2/a", nullptr},
      {"/srv/www", "/srv/./www/a", nullptr},
      {"/srv/www", "/etc/passwd", nullptr},
      {"/", "/", "."},
      {"/", "/etc/passwd", "etc/passwd"},
  };
  for (const auto& c : cases) {
    const auto below = path_below_root(c.root, c.path);
    EXPECT_EQ(below.has_value(), c.want != nullptr) << c.root << " " << c.path;
    if (below && c.want) {
      EXPECT_EQ(*below, c.want) << c.path;
      // Reads one byte past the view. A remainder of a string literal ends at its terminator; a
      // row whose path is cut from a longer string would break this.
      EXPECT_EQ(below->data()[below->size()], '\0') << c.path;  // opened as it stands
    }
  }
}

// The slash goes after the path and before the query, and an empty query leaves no question mark.
// A port is dropped only when it is the scheme's own: 443 disappears under https but stays under
// http. Absent user information writes nothing, while an empty one still writes "@".
TEST(static_lookup, redirect_location) {
  struct location_case {
    http::request_url url;
    const char* want;
  };
  const location_case cases[] = {
      {{"http", {}, "example.org", 8123, "/docs", ""}, "http://example.org:8123/docs/"},
      {{"http", {}, "example.org", {}, "/docs", "lang=fr"}, "http://example.org/docs/?lang=fr"},
      {{"http", {}, "example.org", 80, "/docs", ""}, "http://example.org/docs/"},
      {{"https", {}, "example.org", 443, "/docs", ""}, "https://example.org/docs/"},
      {{"https", {}, "example.org", 80, "/docs", ""}, "https://example.org:80/docs/"},
      {{"http", {}, "example.org", 443, "/docs", ""}, "http://example.org:443/docs/"},
      {{"http", "user:pw", "example.org", 8080, "/a%20b", "x=1&y"},
       "http://user:pw@example.org:8080/a%20b/?x=1&y"},
      {{"http", "", "example.org", {}, "/d", ""}, "http://@example.org/d/"},
      {{"http", {}, "[::1]", 8123, "/d", ""}, "http://[::1]:8123/d/"},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_location(c.url), c.want) << c.want;
}

}  // namespace
}  // namespace ruelle::static_site
