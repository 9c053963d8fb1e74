// The `range` request header of a file response: which bytes to send, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ruelle::static_site {

struct byte_range_answer {
  enum class kind {
    whole_file,     // no usable range: 200 with the whole file
    unsatisfiable,  // 416, no content-range
    partial,        // 206 with bytes first..last (both included)
  };
  kind answer = kind::whole_file;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Decides the answer to a `range` header value (all values joined with ",") for a file of
// `length` bytes. Only one form is understood, matched against the whole text:
//   "bytes=" first-digits "-" last-digits      (each run of ASCII digits may be empty)
// Anything else (white space, upper case, a second range, both runs empty) is the whole file.
//   first run given: first = its value, last = the last run's value, or length - 1 if empty
//   suffix "-N":     first = max(0, length - N), last = length - 1
// Then: first > last gives the whole file; last is cut to length - 1; first >= length gives
// unsatisfiable; otherwise partial. So "bytes=1000-" on 1000 bytes is the whole file, while
// "bytes=1000-2000" is unsatisfiable.
// Throws std::out_of_range "Range number <digits> is larger than 9223372036854775807." when a
// run's value does not fit a signed 64-bit integer (leading zeros are allowed and harmless).
// REQUIRES: length >= 0.
byte_range_answer decide_byte_range(std::optional<std::string_view> range, std::int64_t length);

}  // namespace ruelle::static_site
