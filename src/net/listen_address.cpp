/*
 * Turns the configured text into the address to listen on, trimming blanks and one pair of
 * brackets before parsing.
 */
#include "src/net/listen_address.h"

#include <stdexcept>
#include <string>

namespace ruelle::net {

boost::asio::ip::address parse_listen_address(std::optional<std::string_view> text) {
  if (!text) return boost::asio::ip::address_v4::any();
  std::string_view t = *text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  // "[]" is too short to count as bracketed, so it reaches the parser whole and is rejected.
  const bool bracketed = t.size() > 2 && t.front() == '[' && t.back() == ']';
  if (bracketed) t = t.substr(1, t.size() - 2);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(t), ec);
  if (ec || t.empty() || (bracketed && !address.is_v6()))
    throw std::invalid_argument("Invalid LISTEN_ADDRESS value \"" + std::string(*text) +
                                "\": not an IPv4 or IPv6 address");
  return address;
}

}  // namespace ruelle::net
