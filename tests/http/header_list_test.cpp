#include "src/http/header_list.h"

#include <gtest/gtest.h>

#include "src/http/request_headers.h"

namespace ruelle::http {
namespace {

// A header read as one text: its values joined with "," in order, whether they are read
// as a copy or as a view, which points into the list itself for a header given once.
// Both kinds of list: a response's and a request's.
template <class Fields>
void expect_values_joined_in_order(const Fields& headers) {
  struct row {
    const char* name;
    std::optional<std::string> want;
  } rows[] = {{"a", "1,2,3"}, {"b", ","}, {"c", "x"}, {"d", std::string(40, 'd')}, {"e", std::nullopt}};
  for (const auto& r : rows) {
    EXPECT_EQ(joined_values(headers, r.name), r.want) << r.name;
    std::string joined = "left over";
    const auto view = joined_view(headers, r.name, joined);
    EXPECT_EQ(view ? std::optional<std::string>(*view) : std::nullopt, r.want) << r.name;
  }
  std::string unused;
  EXPECT_EQ(joined_view(headers, "d", unused)->data(), std::string_view(headers[6].second).data());
  EXPECT_EQ(unused, "");
}

TEST(header_list, values_are_joined_in_order) {
  const std::string long_value(40, 'd');
  expect_values_joined_in_order(
      header_list{{"a", "1"}, {"b", ""}, {"c", "x"}, {"a", "2"}, {"b", ""}, {"a", "3"}, {"d", long_value}});
  expect_values_joined_in_order(
      request_headers{{"a", "1"}, {"b", ""}, {"c", "x"}, {"a", "2"}, {"b", ""}, {"a", "3"}, {"d", long_value}});
}

}  // namespace
}  // namespace ruelle::http
