#include "src/http/request_headers.h"

#include <gtest/gtest.h>

namespace ruelle::http {
namespace {

std::string listed(const request_headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) out += "{" + std::string(name) + ":" + std::string(value) + "}";
  return out;
}

TEST(request_headers, names_are_lowered_values_kept_in_arrival_order) {
  request_headers headers{{"Host", "Example.ORG"}, {"X-Forwarded-PROTO", "HTTPS"}, {"host", "second"}};
  headers.add("ACCEPT-ENCODING", "GZip");
  EXPECT_EQ(listed(headers), "{host:Example.ORG}{x-forwarded-proto:HTTPS}{host:second}{accept-encoding:GZip}");
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers.find("host"), "Example.ORG");
  EXPECT_EQ(headers.find("Host"), std::nullopt);  // names are looked up in lower case
  EXPECT_EQ(headers.find("x-forwarded-host"), std::nullopt);
}

// Assigning writes over every field before, whatever their number and length, and keeps
// only the fields asked for.
TEST(request_headers, assigning_replaces_every_field) {
  const std::string long_value(300, 'v');
  request_headers headers{{"Cookie", long_value}, {"A", "1"}, {"B", "2"}, {"C", "3"}};
  using fields = std::vector<std::pair<std::string_view, std::string_view>>;
  headers.assign(fields{{"Host", "h"}, {"Transfer-Encoding", "chunked"}, {"X", ""}},
                 [](std::string_view name) { return name != "Transfer-Encoding"; });
  EXPECT_EQ(listed(headers), "{host:h}{x:}");
  const std::size_t capacity = headers.text_capacity();
  headers.assign(fields{}, [](std::string_view) { return true; });
  EXPECT_TRUE(headers.empty());
  EXPECT_EQ(listed(headers), "");
  EXPECT_EQ(headers.text_capacity(), capacity);  // the storage serves again
  EXPECT_EQ(headers, request_headers{});
}

// The fields are kept as places in the list's own text: a copy or a move reads its own.
TEST(request_headers, copies_and_moves_read_their_own_text) {
  request_headers headers{{"Short", "s"}, {"Long", std::string(100, 'l')}};
  const std::string want = listed(headers);
  request_headers copy = headers;
  headers.assign(std::vector<std::pair<std::string_view, std::string_view>>{{"Other", "o"}},
                 [](std::string_view) { return true; });
  EXPECT_EQ(listed(copy), want);
  request_headers moved = std::move(copy);
  EXPECT_EQ(listed(moved), want);
  request_headers small{{"A", "1"}};  // within a string's inline storage
  request_headers moved_small = std::move(small);
  EXPECT_EQ(listed(moved_small), "{a:1}");
  EXPECT_NE(moved, moved_small);
}

}  // namespace
}  // namespace ruelle::http
