#include "src/net/port.h"

#include <string>

#include "src/parse/ascii.h"

namespace ruelle::net {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The digit's value in `base` (10 or 16), or -1 when it is not a digit of that base.
int digit_value(char c, int base) {
  const int v = parse::ascii::is_hex_digit(c) ? parse::ascii::hex_value(c) : base;
  return v < base ? v : -1;
}

}  // namespace

std::uint16_t parse_port(std::string_view text) {
  auto not_integer = [&] {
    return std::invalid_argument("Invalid PORT value \"" + std::string(text) + "\": not an integer");
  };
  std::string_view t = text;
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) throw not_integer();
  // Any value past this is out of range anyway; stop growing it so it cannot overflow.
  constexpr long long cap = 1LL << 40;
  long long value = 0;
  for (char c : t) {
    int d = digit_value(c, base);
    if (d < 0) throw not_integer();
    if (value < cap) value = value * base + d;
  }
  if (negative) value = -value;
  if (value < 0 || value > 65535) {
    std::string shown = value >= cap ? std::string(text) : std::to_string(value);
    throw std::out_of_range("Invalid port " + shown + ": must be from 0 to 65535");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace ruelle::net
