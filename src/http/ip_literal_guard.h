// A guard in front of the URL library's IPv6 rule. Boost.URL 1.81 reads memory it never
// wrote when a "." follows "::" in an IPv6 literal ("[::.", "[1::.2]"): the rule then tests
// an octet of the address that no word filled, and its verdict and failure text ("invalid"
// or "mismatch") depend on what the stack held. No such literal is valid, since the IPv4
// part of an address starts with a digit, so it is refused before the library sees it,
// with the text the library gives for an invalid literal.
#pragma once

#include <string>
#include <string_view>

namespace ruelle::http {

// True when `authority` (a Host or X-Forwarded-Host value) holds an IPv6 literal (from "["
// up to the next "]" or the end, not an IPvFuture "[v...") in which "::" is followed by ".".
bool has_faulty_ip_literal(std::string_view authority);

// The authority of an absolute-form target: what follows "<scheme>://" up to the first
// "/", "?" or "#"; empty when the target has no "//" after its scheme.
std::string_view authority_of_absolute_target(std::string_view target);

// The URL library's reason for an invalid literal: "invalid".
std::string invalid_literal_reason();

}  // namespace ruelle::http
