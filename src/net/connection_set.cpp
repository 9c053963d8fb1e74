#include "src/net/connection_set.h"

#include <algorithm>
#include <vector>

namespace ruelle::net {

void connection_set::add(connection& conn) {
  conn.set_ = this;
  conn.hurried_ = hurried_;
  if (!timer_) timer_.emplace(conn.socket.get_executor());
  conn.state_ = connection_state::waiting_first;
  conn.since_ = now();
  lists_[index(conn.state_)].push_back(conn);
  ++size_;
}

void connection_set::remove(connection& conn) {
  lists_[index(conn.state_)].erase(lists_[index(conn.state_)].iterator_to(conn));
  conn.set_ = nullptr;
  --size_;
  drained_check();
}

void connection_set::enter(connection& conn, connection_state state, connection::clock::time_point since) {
  lists_[index(conn.state_)].erase(lists_[index(conn.state_)].iterator_to(conn));
  conn.state_ = state;
  conn.since_ = since;
  lists_[index(state)].push_back(conn);
}

void connection_set::arm(connection& conn, connection::clock::time_point from, connection::clock::duration limit) {
  if (conn.hurried_) limit = std::min<connection::clock::duration>(limit, connection::hurried_limit);
  const auto at = from + limit;
  conn.deadline_ = at;
  if (!wake_ || at < *wake_) wake_at(at);
}

void connection_set::await_request(connection& conn, connection::clock::duration header_timeout) {
  if (awaits_header(conn.state_) && conn.deadline_) return;
  const auto at = now();
  enter(conn, conn.fresh_ ? connection_state::waiting_first : connection_state::idle, at);
  arm(conn, at, header_timeout);
}

void connection_set::header_in_pieces(connection& conn) {
  if (conn.state_ == connection_state::header_arriving) return;
  enter(conn, connection_state::header_arriving, conn.since_);  // the wait began before
}

void connection_set::header_arrived(connection& conn) {
  enter(conn, connection_state::in_chain, conn.since_);
  conn.deadline_.reset();
  conn.fresh_ = false;
  conn.body_began_ = {};  // set by the body's first step: most requests have none
  conn.body_bytes_ = 0;
  conn.header_searched_ = 0;
}

void connection_set::begin_step(connection& conn, connection_state state, connection::clock::duration limit) {
  const auto at = now();
  enter(conn, state, at);
  arm(conn, at, limit);
  if (state == connection_state::body_arriving && conn.body_began_ == connection::clock::time_point{})
    conn.body_began_ = at;
}

void connection_set::end_step(connection& conn) {
  conn.deadline_.reset();
  enter(conn, connection_state::in_chain, conn.since_);
}

room_made connection_set::make_room(std::size_t wanted) {
  // Each list is ordered by `since`, so the best candidates of a state are at its front:
  // `wanted` of each is enough, but for bodies, whose order is their rate.
  std::vector<connection*> pool;
  std::vector<reclaim_facts> facts;
  const auto take_front = [&](connection_state state, std::size_t n) {
    for (connection& conn : lists_[index(state)]) {
      if (n == 0) break;
      if (!conn.socket.is_open()) continue;  // closed already, its session not yet ended
      --n;
      pool.push_back(&conn);
      facts.push_back(conn.facts());
    }
  };
  for (const auto state : {connection_state::idle, connection_state::waiting_first,
                           connection_state::header_arriving, connection_state::sending})
    take_front(state, wanted);
  take_front(connection_state::body_arriving, std::max<std::size_t>(wanted, 64));
  room_made made;
  const auto at = now();
  for (const std::size_t i : reclaim_order(facts, at, wanted)) {
    ++made.closed[static_cast<std::size_t>(*reclaim_group_of(facts[i], at))];
    const int descriptor = pool[i]->socket.native_handle();
    if (made.lowest_descriptor < 0 || descriptor < made.lowest_descriptor) made.lowest_descriptor = descriptor;
    pool[i]->close();  // its session ends and removes it, through the event loop
  }
  return made;
}

void connection_set::advance_clock(connection::clock::duration d) {
  skew_ += d;
  // A new expiry cancels the wait: whether one was cancelled says whether the timer waited.
  if (timer_ && timer_->expires_at(timer_->expiry() - d) > 0) await_wake();
}

template <class F>
void connection_set::for_each(F&& f) {
  for (state_list& list : lists_) {
    for (connection& conn : list) f(conn);
  }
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
  for_each([&](connection& conn) {
    if (!conn.deadline_ || !conn.socket.is_open()) return;
    if (*conn.deadline_ <= now) {
      conn.close();  // its session ends and removes it, through the event loop
    } else if (!next || *conn.deadline_ < *next) {
      next = conn.deadline_;
    }
  });
  if (next) wake_at(std::max(*next, now + sweep_interval));
}

void connection_set::stop() {
  stopping_ = true;
  for_each([](connection& conn) {
    if (awaits_header(conn.state_) && !conn.fresh_) conn.close();
  });
  drained_check();
}

void connection_set::end_grace() {
  hurried_ = true;
  for_each([](connection& conn) {
    conn.hurried_ = true;
    if (conn.deadline_) conn.close();
  });
}

void connection_set::drained_check() {
  if (!stopping_ || size_ != 0) return;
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

}  // namespace ruelle::net
