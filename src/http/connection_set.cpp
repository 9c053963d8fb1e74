#include "src/http/connection_set.h"

#include <utility>

namespace ruelle::http {

connection_set::handle connection_set::add(std::shared_ptr<connection> conn) {
  conn->hurried = hurried_;
  if (stopping_) conn->close();
  return live_.insert(live_.end(), std::move(conn));
}

void connection_set::remove(handle h) {
  live_.erase(h);
  drained_check();
}

void connection_set::stop() {
  stopping_ = true;
  for (const auto& conn : live_) {
    if (conn->waiting_for_request) conn->close();
  }
  drained_check();
}

void connection_set::end_grace() {
  hurried_ = true;
  for (const auto& conn : live_) {
    conn->hurried = true;
    if (conn->deadline) conn->close();
  }
}

void connection_set::drained_check() {
  if (stopping_ && live_.empty() && on_drained) {
    auto done = std::move(on_drained);
    on_drained = nullptr;
    done();
  }
}

}  // namespace ruelle::http
