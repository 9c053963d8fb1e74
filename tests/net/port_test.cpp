/*
 * Pins which texts parse_port reads as a port from 0 to 65535, and which of two exception types
 * reports each kind of refusal.
 */
#include "src/net/port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle::net {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(parse_port, accepted_forms) {
  // A leading zero does not mean octal, so "08123" is 8123; 0x1F90 is 4096 + 3840 + 144 = 8080.
  struct row {
    const char* text;
    int port;
  } rows[] = {{"8123", 8123}, {" 8080 ", 8080}, {"\t8080\n", 8080}, {"0x1F90", 8080}, {"0X1f90", 8080},
              {"+80", 80},    {"0", 0},         {"08123", 8123},    {"-0", 0},        {"65535", 65535}};
  for (const auto& r : rows) EXPECT_EQ(parse_port(r.text), r.port) << r.text;
}

TEST(parse_port, not_an_integer) {
  for (const char* text : {"", " ", "abc", "80a", "0x", "1.5", "+", "8 0", "0xg1"})
    EXPECT_THROW(parse_port(text), std::invalid_argument) << '"' << text << '"';
  EXPECT_THAT([] { parse_port("abc"); },
              ThrowsMessage<std::invalid_argument>(StrEq("Invalid PORT value \"abc\": not an integer")));
}

TEST(parse_port, out_of_range) {
  // A number too large for any integer type still counts as out of range, not as malformed.
  for (const char* text : {"65536", "-1", "0x10000", "99999999999999999999999"})
    EXPECT_THROW(parse_port(text), std::out_of_range) << text;
  EXPECT_THAT([] { parse_port("70000"); },
              ThrowsMessage<std::out_of_range>(StrEq("Invalid port 70000: must be from 0 to 65535")));
}

}  // namespace
}  // namespace ruelle::net
