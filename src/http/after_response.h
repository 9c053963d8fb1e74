// What becomes of a connection once a request has been answered: a plain decision from
// the request's facts and what the handler did with the body.
#pragma once

#include <cstdint>
#include <optional>

namespace ruelle::http {

// A body that no handler read is read and dropped after the response, up to this many
// bytes, so that the connection can serve the next request.
inline constexpr std::uint64_t drain_limit = 1 << 20;

enum class after_response {
  keep,    // read the next request
  drain,   // read and drop the rest of the body, then go on (or close when it is too long)
  linger,  // answer with "connection: close", then read and drop for a moment, and close
  close,   // answer with "connection: close", and close
};

struct exchange_facts {
  bool keep_alive = true;           // the request lets the connection go on, and the server is not stopping
  bool body_unread = false;         // the body was not read to its end
  bool body_touched = false;        // a handler began reading the body
  bool waits_for_continue = false;  // the client holds the body back until "100 Continue"
  std::optional<std::uint64_t> body_remaining;  // bytes of body still to come, when known
};

// A body that a handler never touched is drained when the connection may go on, the
// client is not waiting for "100 Continue" and what remains (when known) is within
// drain_limit. A body left unread otherwise (a form the handler stopped reading, one
// known to be too long, one the client holds back) ends the connection after lingering,
// so that the answer is not lost to a reset. The response does not wait for either.
after_response decide_after_response(const exchange_facts& facts) noexcept;

// True when the connection is meant to go on after the answer (keep, drain): its head
// then says nothing of closing.
constexpr bool keeps_connection(after_response next) noexcept {
  return next == after_response::keep || next == after_response::drain;
}

}  // namespace ruelle::http
