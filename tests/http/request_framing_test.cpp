/*
 * Checks which pairs of HTTP version and Transfer-Encoding value leave no doubt about where a body
 * ends: either no such header, or, in HTTP/1.1, a list whose last and only "chunked" has no
 * parameters.
 */
#include "src/http/request_framing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ruelle::http {
namespace {

struct framing_case {
  unsigned version;
  // nullopt means the header is absent, which is accepted; an empty value means it was sent
  // without a coding, which is refused.
  std::optional<std::string_view> transfer_encoding;
  bool unambiguous;
};

constexpr framing_case cases[] = {
    {11, std::nullopt, true},
    {10, std::nullopt, true},
    {11, "chunked", true},
    {11, "CHUNKED", true},
    {11, "gzip, chunked", true},
    {11, " ,chunked, ", true},   // empty list elements are ignored
    {11, "gzip,chunked", true},  // two fields joined
    {10, "chunked", false},      // HTTP/1.0 has no transfer codings
    {11, "chunked, identity", false},
    {11, "identity", false},
    {11, "gzip", false},
    {11, "xchunked", false},
    {11, "chunkedx", false},
    {11, "chunked, chunked", false},
    {11, "chunked,gzip,chunked", false},
    {11, "chunked;q=1", false},  // "chunked" takes no parameters
    {11, "", false},
    {11, " , ", false},
};

TEST(request_framing, transfer_encoding_must_end_in_one_chunked) {
  for (const auto& c : cases) {
    // Versions are written as 11 or 10, so the remainder by 10 gives the minor digit for the
    // label.
    EXPECT_EQ(has_unambiguous_framing(c.version, c.transfer_encoding), c.unambiguous)
        << "HTTP/1." << (c.version % 10)
        << " Transfer-Encoding: " << (c.transfer_encoding ? *c.transfer_encoding : "(none)");
  }
}

}  // namespace
}  // namespace ruelle::http
