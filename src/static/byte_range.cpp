/*
 * Turns a range header value into byte positions in two stages. decide_byte_range first matches
 * the text, with take_digits cutting each digit run off its front, and settles for the whole file
 * at the first mismatch. Then value_of converts the runs, and the positions are weighed against
 * the length.
 */
#include "src/static/byte_range.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace ruelle::static_site {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view take_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

[[noreturn]] void fail_range_number(std::string_view digits) {
  throw std::out_of_range("Range number " + std::string(digits) + " is larger than " + std::to_string(int64_max) +
                          ".");
}

// REQUIRES: digits is a non-empty run of ASCII digits.
std::int64_t value_of(std::string_view digits) {
  std::int64_t value = 0;
  // Eighteen digits or fewer never pass 2^63 - 1: only a longer run is checked as it goes.
  if (digits.size() <= 18) {
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
  }
  for (char c : digits) {
    int d = c - '0';
    // Dividing the limit keeps the test itself from overflowing: at 922337203685477580 a next
    // digit 7 still fits, while 8 lowers the bound to 922337203685477579 and throws.
    if (value > (int64_max - d) / 10) fail_range_number(digits);
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

byte_range_answer decide_byte_range(std::optional<std::string_view> range, std::int64_t length) {
  using kind = byte_range_answer::kind;
  if (!range) return {};
  std::string_view text = *range;
  constexpr std::string_view unit = "bytes=";
  if (!text.starts_with(unit)) return {};
  text.remove_prefix(unit.size());
  std::string_view first_run = take_digits(text);
  if (!text.starts_with('-')) return {};
  text.remove_prefix(1);
  std::string_view last_run = take_digits(text);
  if (!text.empty()) return {};
  if (first_run.empty() && last_run.empty()) return {};

  // The form is settled before this point, so an oversized number in a malformed header does not
  // throw.
  std::int64_t first;
  std::int64_t last;
  if (!first_run.empty()) {
    first = value_of(first_run);
    last = last_run.empty() ? length - 1 : value_of(last_run);
  } else {
    // length - suffix cannot overflow: both are in [0, int64_max].
    first = length - value_of(last_run);
    if (first < 0) first = 0;
    last = length - 1;
  }
  // Also catches "bytes=-0", where first equals length, and "bytes=0-" on an empty file, where
  // last is -1.
  if (first > last) return {};
  if (last >= length) last = length - 1;
  // Past this check 0 <= first <= last < length, so the unsigned casts keep both values.
  if (first >= length) return {kind::unsatisfiable};
  return {kind::partial, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

}  // namespace ruelle::static_site
