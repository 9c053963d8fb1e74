/*
 * Hands connections to parked coroutines, last parked first, from a per-thread list.
 */
#include "src/net/session_parking.h"

#include "src/parse/per_thread.h"

namespace ruelle::net {

parked_sessions& parked_sessions::here() { return parse::per_thread<parked_sessions>(); }

bool parked_sessions::resume(std::shared_ptr<connection>& conn, std::shared_ptr<const session_context>& context) {
  if (waiting_.empty()) return false;
  // Taken off the list before it is called, since the resumed session may park again meanwhile.
  resumption next = std::move(waiting_.back());
  waiting_.pop_back();
  std::move(next)(std::move(conn), std::move(context));
  return true;
}

void parked_sessions::end_all() { std::vector<resumption>().swap(waiting_); }

}  // namespace ruelle::net
