/*
 * Guards the table that maps file extensions to media types: its size, the form of its rows, their
 * order, and the values that web pages depend on. The rows are read directly for the form checks
 * and through media_type_for_extension for the lookups, so a row that is present but cannot be
 * found also fails.
 */
#include "src/static/extension_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "src/static/path_media_type.h"

namespace ruelle::static_site {
namespace {

TEST(extension_table, has_996_distinct_well_formed_rows) {
  // Adding or removing a row means changing this number. The assertion ends the test on a
  // mismatch, so front() below is not called on an empty table.
  ASSERT_EQ(extension_types.size(), 996u);
  std::set<std::string_view> seen;
  for (const auto& row : extension_types) {
    EXPECT_TRUE(seen.insert(row.extension).second) << "duplicate " << row.extension;
    EXPECT_FALSE(row.extension.empty());
    // Capitals are ruled out because the lookup is exact and a path's extension is lowered first;
    // a row "PNG" would not be found for any path.
    for (char c : row.extension) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') << row.extension;
    }
    auto slash = row.media_type.find('/');
    EXPECT_NE(slash, std::string_view::npos) << row.extension;
    // If there is no slash, npos + 1 wraps to 0 and the search simply starts over, so this line
    // stays well defined. Just one slash is allowed.
    EXPECT_EQ(row.media_type.find('/', slash + 1), std::string_view::npos) << row.media_type;
    // Rows hold the bare type: a parameter such as "; charset=utf-8" would fail here.
    EXPECT_EQ(row.media_type.find_first_of("; \t\""), std::string_view::npos) << row.media_type;
  }
  EXPECT_EQ(extension_types.front().extension, "123");
}

TEST(extension_table, rows_are_sorted_and_each_is_found) {
  // Equal neighbours would pass this check; the set in the test above is what rules out
  // duplicates.
  EXPECT_TRUE(std::is_sorted(extension_types.begin(), extension_types.end(),
                             [](auto& a, auto& b) { return a.extension < b.extension; }));
  for (const auto& row : extension_types) {
    EXPECT_EQ(media_type_for_extension(row.extension), row.media_type) << row.extension;
  }
}

TEST(extension_table, web_rows_have_their_fixed_values) {
  // The older names are kept on purpose of this list: woff is application/x-font-woff while woff2
  // is font/woff2, so making them uniform breaks the test.
  const std::map<std::string_view, std::string_view> fixed = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"xhtml", "application/xhtml+xml"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"xml", "application/xml"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"md", "text/markdown"},
      {"svg", "image/svg+xml"},
      {"svgz", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"woff", "application/x-font-woff"},
      {"woff2", "font/woff2"},
      {"ttf", "application/x-font-ttf"},
      {"otf", "application/x-font-otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"ogv", "video/ogg"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/x-wav"},
      {"m4a", "audio/mp4"},
  };
  // A map drops a repeated key silently, so the count reveals an extension listed twice.
  ASSERT_EQ(fixed.size(), 37u);
  for (const auto& [extension, type] : fixed) {
    EXPECT_EQ(media_type_for_extension(extension), type) << extension;
  }
}

TEST(extension_table, has_no_row_for_server_side_or_compressed_names) {
  for (std::string_view extension : {"map", "gz", "tgz", "py", "php", "cjs", "ts", "yaml", "htaccess"}) {
    EXPECT_EQ(media_type_for_extension(extension), std::nullopt) << extension;
  }
}

}  // namespace
}  // namespace ruelle::static_site
