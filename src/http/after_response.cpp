/*
 * Picks how a connection ends or goes on from the facts alone, with no I/O.
 */
#include "src/http/after_response.h"

namespace ruelle::http {

after_response decide_after_response(const exchange_facts& facts) noexcept {
  if (!facts.body_unread) return facts.keep_alive ? after_response::keep : after_response::close;
  // An unknown remainder passes; a known one passes up to 1048576 bytes inclusive.
  const bool drainable = facts.keep_alive && !facts.body_touched && !facts.waits_for_continue &&
                         (!facts.body_remaining || *facts.body_remaining <= drain_limit);
  return drainable ? after_response::drain : after_response::linger;
}

}  // namespace ruelle::http
