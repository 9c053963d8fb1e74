// Whether a request's body can be delimited in one way only.
//
// A request whose Transfer-Encoding a proxy in front might read differently (a final
// coding other than "chunked", "chunked" twice, any Transfer-Encoding on HTTP/1.0) would
// let the bytes of its body be taken for a second request. Such a request is refused
// with 400 and its connection closed (RFC 9112 §6.1, §6.3).
#pragma once

#include <optional>
#include <string_view>

namespace ruelle::http {

// `transfer_encoding` is every Transfer-Encoding field of the request joined with ",",
// nullopt when there is none.
//   transfer-coding list = #transfer-coding   (RFC 9110 §5.6.1: empty elements are ignored)
// True when there is no Transfer-Encoding, or when the request is HTTP/1.1 and the list
// names "chunked" (case-insensitive, without parameters) once, as its last coding.
bool has_unambiguous_framing(unsigned version, std::optional<std::string_view> transfer_encoding) noexcept;

}  // namespace ruelle::http
