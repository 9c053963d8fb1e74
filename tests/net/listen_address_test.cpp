/*
 * Checks which texts are taken as the address to listen on, by printing the parsed address back,
 * and that the others throw with the refused text in the message.
 */
#include "src/net/listen_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle::net {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(parse_listen_address, accepted_forms) {
  struct row {
    // Unset and empty differ: nullopt means all IPv4 interfaces, while "" is refused below.
    std::optional<std::string_view> text;
    const char* address;
  } rows[] = {
      {std::nullopt, "0.0.0.0"},
      {"127.0.0.1", "127.0.0.1"},
      {" 10.0.0.7\t", "10.0.0.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"::", "::"},
      {"fe80::1%lo", "fe80::1%lo"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(parse_listen_address(r.text).to_string(), r.address) << (r.text ? *r.text : "(unset)");
}

TEST(parse_listen_address, refused_forms) {
  // Brackets must come as a pair and hold an IPv6 address. Host names are not looked up, and a
  // port is not split off.
  for (const char* text : {"", " ", "localhost", "127.0.0.1:8123", "256.0.0.1", "[127.0.0.1]", "[::1", "::1]",
                           "1.2.3", "example.org"}) {
    // The message quotes the text as it was given, so " " keeps its space.
    EXPECT_THAT([&] { parse_listen_address(text); },
                ThrowsMessage<std::invalid_argument>(StrEq("Invalid LISTEN_ADDRESS value \"" + std::string(text) +
                                                           "\": not an IPv4 or IPv6 address")))
        << text;
  }
}

}  // namespace
}  // namespace ruelle::net
