#include "src/http/header_list.h"

#include <gtest/gtest.h>

namespace ruelle::http {
namespace {

// A header read as one text: its values joined with "," in order, whether they are read
// as a copy or as a view, which points into the list itself for a header given once.
TEST(header_list, values_are_joined_in_order) {
  const header_list headers = {{"a", "1"}, {"b", ""},  {"c", "x"}, {"a", "2"},
                               {"b", ""},  {"a", "3"}, {"d", std::string(40, 'd')}};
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
  EXPECT_EQ(joined_view(headers, "d", unused)->data(), headers[6].second.data());
  EXPECT_EQ(unused, "");
}

}  // namespace
}  // namespace ruelle::http
