#include "src/http/connection_set.h"

namespace ruelle::http {

void connection_set::add(connection& conn) {
  conn.hurried = hurried_;
  // Closed but still linked, so its later remove() stays valid.
  if (stopping_) conn.close();
  live_.push_back(conn);
}

void connection_set::remove(connection& conn) {
  live_.erase(live_.iterator_to(conn));
  drained_check();
}

void connection_set::stop() {
  stopping_ = true;
  for (auto& conn : live_) {
    // Closing only ends the socket; the entry stays linked until remove().
    if (conn.waiting_for_request) conn.close();
  }
  // With no connections left, no remove() would come to run on_drained.
  drained_check();
}

void connection_set::end_grace() {
  hurried_ = true;
  for (auto& conn : live_) {
    conn.hurried = true;
    if (conn.deadline) conn.close();
  }
}

void connection_set::drained_check() {
  if (stopping_ && live_.empty() && on_drained) {
    // Cleared before the call, so it runs once.
    auto done = std::move(on_drained);
    on_drained = nullptr;
    done();
  }
}

}  // namespace ruelle::http
