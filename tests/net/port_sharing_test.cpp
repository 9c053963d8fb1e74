/*
 * Pins how the REUSE_PORT setting is read: unset or 0 gives false, 1 gives true, and blanks around
 * the digit are ignored.
 */
#include "src/net/port_sharing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle::net {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(parse_port_sharing, unset_zero_and_one) {
  EXPECT_FALSE(parse_port_sharing(std::nullopt));
  for (const char* text : {"0", " 0\t"}) EXPECT_FALSE(parse_port_sharing(text)) << text;
  for (const char* text : {"1", "\t1 "}) EXPECT_TRUE(parse_port_sharing(text)) << text;
}

TEST(parse_port_sharing, anything_else_stops_start_up) {
  // An empty value is refused though an unset one is not, and "01" fails although its number is 1.
  for (const char* text : {"", "yes", "true", "01", "2", "1 1", "on"}) {
    EXPECT_THAT([&] { parse_port_sharing(text); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("Invalid REUSE_PORT value \"" + std::string(text) + "\": must be 0 or 1")))
        << text;
  }
}

}  // namespace
}  // namespace ruelle::net
