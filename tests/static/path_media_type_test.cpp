/*
 * Checks how a path leads to a media type: the text after the last dot of the last path segment is
 * lowered and looked up in the extension table. The first test goes through whole paths, the
 * second asks the lookup directly, where no lowering takes place.
 */
#include "src/static/path_media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace ruelle::static_site {
namespace {

std::string str(std::optional<std::string_view> type) { return type ? std::string(*type) : "(none)"; }

TEST(path_media_type, names_and_paths) {
  struct media_case {
    std::string_view path;
    const char* want;
  };
  // In "archive.tar.gz" just "gz" counts, and it has no row. The Kelvin sign lowers to a plain k,
  // so that name ends in "kmz" and is found. The last row needs its explicit length: 15 bytes, a
  // NUL and ".png" make 20, and without it the view would stop at ".html" and expect the wrong
  // type.
  const media_case cases[] = {
      {"/srv/www/README", "(none)"},
      {"/srv/www/LOGO.PNG", "image/png"},
      {"/srv/www/Logo.Png", "image/png"},
      {"/srv/www/archive.tar.gz", "(none)"},
      {"/srv/www/archive.tgz", "(none)"},
      {"/srv/www/name.", "(none)"},
      {"/srv/www/v1.2/README", "(none)"},  // the dot belongs to a directory
      {"/srv/www/v1.2/", "(none)"},
      {"/srv/www/.html", "text/html"},  // a dot file's whole name is its extension
      {"/srv/www/index.html", "text/html"},
      {"/srv/www/a b.HTM", "text/html"},
      {"/srv/www/app.mjs", "text/javascript"},
      {"/srv/www/site.webmanifest", "application/manifest+json"},
      {"/srv/www/song.wav", "audio/x-wav"},
      {"/srv/www/font.woff", "application/x-font-woff"},
      {"/srv/www/captions.vtt", "text/vtt"},
      {"/srv/www/a.map", "(none)"},
      {"/srv/www/a.py", "(none)"},
      {"/srv/www/a.php", "(none)"},
      {"/srv/www/a.cjs", "(none)"},
      {"/srv/www/a.ts", "(none)"},
      {"/srv/www/a.yaml", "(none)"},
      {"/srv/www/.htaccess", "(none)"},
      {"/srv/www/a.htmlx", "(none)"},  // exact match only
      {"/srv/www/a.htm", "text/html"},
      {"/srv/www/a.ht", "(none)"},
      {"/srv/www/a.html\xC4\xB0", "(none)"},
      {"/srv/www/map.\xE2\x84\xAAMZ", "application/vnd.google-earth.kmz"},  // KELVIN SIGN lowers to k
      {"/srv/www/a.n-gage", "application/vnd.nokia.n-gage.symbian.install"},
      {"", "(none)"},
      {".", "(none)"},
      {"/srv/www/a.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "(none)"},
      {std::string_view("/srv/www/a.html\0.png", 20), "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(media_type_for_path(c.path)), c.want) << c.path;
}

TEST(path_media_type, extension_lookup_is_exact) {
  EXPECT_EQ(str(media_type_for_extension("png")), "image/png");
  // The same letters succeed in "LOGO.PNG" above, because lowering belongs to the path function; a
  // direct caller must pass lower case.
  EXPECT_EQ(str(media_type_for_extension("PNG")), "(none)");
  EXPECT_EQ(str(media_type_for_extension("")), "(none)");
  EXPECT_EQ(str(media_type_for_extension("zzzz")), "(none)");
  EXPECT_EQ(str(media_type_for_extension("123")), "application/vnd.lotus-1-2-3");
}

}  // namespace
}  // namespace ruelle::static_site
