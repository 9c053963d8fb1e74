// The address to listen on, from the LISTEN_ADDRESS environment variable's text.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace ruelle::net {

// nullopt (the variable is unset) gives 0.0.0.0, every IPv4 address. Otherwise the text,
// white space at either end ignored, is an IPv4 literal ("127.0.0.1") or an IPv6 literal,
// bare or in brackets ("::1", "[::1]", "fe80::1%eth0"). Throws std::invalid_argument
// "Invalid LISTEN_ADDRESS value \"<text>\": not an IPv4 or IPv6 address" otherwise (an
// empty text included).
boost::asio::ip::address parse_listen_address(std::optional<std::string_view> text);

}  // namespace ruelle::net
