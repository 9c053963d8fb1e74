#include "src/http/url_normal_form.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ruelle::http {
namespace {

struct text_case {
  std::string_view in, want;
};

TEST(normalize_escapes, decodes_unreserved_and_upper_cases_the_rest) {
  constexpr text_case cases[] = {
      {"", ""},
      {"/plain", "/plain"},
      {"%41%7a%2D%2e%5F%7E", "Az-._~"},  // unreserved: decoded
      {"%2f%3a%c3%a9", "%2F%3A%C3%A9"},  // the others: upper-case digits
      {"%2F", "%2F"},
      {"a%20b", "a%20b"},
      {"%25", "%25"},  // an escaped "%" stays one
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_escapes(c.in), c.want) << c.in;
}

TEST(remove_dot_segments, follows_rfc_3986_section_5_2_4) {
  constexpr text_case cases[] = {
      {"", ""},
      {"/", "/"},
      {"/a/b/c/./../../g", "/a/g"},  // the RFC's own examples
      {"mid/content=5/../6", "mid/6"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},  // never above the root
      {"/a/.", "/a/"},
      {"/a/..", "/"},
      {"/a/./b", "/a/b"},
      {"/a//../b", "/a/b"},
      {"./a", "a"},
      {"../a", "a"},
      {".", ""},
      {"..", ""},
      {"/.a/..b/...", "/.a/..b/..."},  // names that start with dots are no dot segments
  };
  for (const auto& c : cases) EXPECT_EQ(remove_dot_segments(c.in), c.want) << c.in;
}

TEST(encode_target, escapes_what_the_uri_grammar_refuses) {
  constexpr text_case cases[] = {
      {"/a b", "/a%20b"},
      {"/%41%zz%4", "/%41%25zz%254"},  // a "%" without two hex digits is escaped
      {"/a#b#c", "/a#b%23c"},          // the first "#" starts the fragment
      {"/[x]", "/%5Bx%5D"},            // brackets only in an absolute form
      {"http://[::1]/[x]", "http://[::1]/[x]"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/\xc3\xa9", "/%C3%A9"},
      {"/-._~:@!$&'()*+,;=?/", "/-._~:@!$&'()*+,;=?/"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_target(c.in), c.want) << c.in;
}

// Every byte value: those a target holds as they are, and no other.
TEST(is_target_char, over_all_256_byte_values) {
  const std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?@!$&'()*+,;=";
  for (int c = 0; c < 256; ++c) {
    const bool want = allowed.find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(is_target_char(static_cast<unsigned char>(c)), want) << c;
  }
}

TEST(is_scheme, letter_first_then_letters_digits_plus_minus_dot) {
  constexpr struct {
    std::string_view s;
    bool want;
  } cases[] = {{"http", true}, {"HTTPS", true}, {"a+b-c.d9", true}, {"", false},
               {"9p", false},  {"-x", false},   {"ht tp", false},   {"h_t", false}};
  for (const auto& c : cases) EXPECT_EQ(is_scheme(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace ruelle::http
