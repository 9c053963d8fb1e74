#include "src/net/connection_set.h"

#include <algorithm>

namespace ruelle::http {

void connection_set::add(connection& conn) {
  conn.set = this;
  conn.hurried = hurried_;
  if (!timer_) timer_.emplace(conn.socket.get_executor());
  if (stopping_) conn.close();
  live_.push_back(conn);
}

void connection_set::remove(connection& conn) {
  live_.erase(live_.iterator_to(conn));
  conn.set = nullptr;
  drained_check();
}

connection::clock::time_point connection_set::watch(connection::clock::duration limit) {
  const auto at = now() + limit;
  if (!wake_ || at < *wake_) wake_at(at);
  return at;
}

void connection_set::advance_clock(connection::clock::duration d) {
  skew_ += d;
  // A new expiry cancels the wait: whether one was cancelled says whether the timer waited.
  if (timer_ && timer_->expires_at(timer_->expiry() - d) > 0) await_wake();
}

// The timer waits on the steady clock, which is the set's clock less the skew.
void connection_set::wake_at(connection::clock::time_point at) {
  wake_ = at;
  timer_->expires_at(at - skew_);
  await_wake();
}

// A wait cancelled by a new expiry (or once the stopping set is empty) does nothing.
void connection_set::await_wake() {
  timer_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) sweep();
  });
}

void connection_set::sweep() {
  wake_.reset();
  const auto now = this->now();
  std::optional<connection::clock::time_point> next;
  for (auto& conn : live_) {
    if (!conn.deadline || !conn.socket.is_open()) continue;
    if (*conn.deadline <= now) {
      conn.close();  // its session ends and removes it, through the event loop
    } else if (!next || *conn.deadline < *next) {
      next = conn.deadline;
    }
  }
  if (next) wake_at(std::max(*next, now + sweep_interval));
}

void connection_set::stop() {
  stopping_ = true;
  for (auto& conn : live_) {
    if (conn.waiting_for_request && !conn.fresh) conn.close();
  }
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
  if (!stopping_ || !live_.empty()) return;
  // Nothing is left to wait for: the event loop may run out of work. (While serving, the
  // timer stays set when the last connection ends, rather than be set again for the next.)
  if (wake_) {
    timer_->cancel();
    wake_.reset();
  }
  if (on_drained) {
    auto done = std::move(on_drained);
    on_drained = nullptr;
    done();
  }
}

}  // namespace ruelle::http
