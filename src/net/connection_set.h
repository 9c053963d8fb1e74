// The server's live connections, and how they end when the server stops.
//
// Stopping has two steps. stop(): connections waiting for their next request close at
// once; the others finish the request in progress (a connection still to send its first
// request: that one), answer it with "connection: close" and end. end_grace(), once the grace period is over:
// connections waiting on the network (a body still arriving, an answer not yet taken by the client) close at once,
// and every later socket operation gets at most connection::hurried_limit; a handler
// still working (a registration inside its store sequence) finishes and its answer is
// still sent. When the last connection ends after stop(), `on_drained` runs.
//
// The set also enforces its connections' deadlines, with one timer for them all: a
// connection sets and clears its deadline on every socket operation, which then costs
// no timer operation of its own. The timer waits for the earliest deadline it was told
// of; when it wakes it closes each connection whose deadline has passed and waits for
// the earliest of the others, no sooner than sweep_interval later, so that its work
// stays bounded however the deadlines are spread. It is let go once the set is stopping
// and empty, so that the event loop can run out of work. Deadlines are counted on the
// set's clock, which is the steady clock unless a test moves it on (advance_clock).
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>
#include <optional>

#include "src/net/connection.h"

namespace ruelle::http {

class connection_set : private deadline_keeper {
 public:
  // Adds a connection; it stays until remove(). A connection added after stop() is
  // closed at once. The set does not own its connections: each must be removed before
  // it is destroyed. REQUIRES: `conn` is in no set, and its socket runs on the same
  // event loop as the set's other connections.
  void add(connection& conn);
  // REQUIRES: `conn` was added and not yet removed.
  void remove(connection& conn);
  // A connection of the set sets its deadline `limit` from now (connection::arm).
  connection::clock::time_point watch(connection::clock::duration limit) override;
  // For tests. Moves the set's clock on by `d`, as if that much time had passed, so that
  // deadlines pass without the test waiting for them: the timer, when it waits, wakes as
  // much sooner (at once when its wake has passed); one that does not wait still does
  // not. Call it on the set's event loop.
  void advance_clock(connection::clock::duration d);

  // The least time between two wakes of the deadline timer.
  static constexpr std::chrono::milliseconds sweep_interval{10};

  bool stopping() const noexcept { return stopping_; }
  std::size_t size() const noexcept { return live_.size(); }

  void stop();
  void end_grace();

  std::function<void()> on_drained;

 private:
  // The time deadlines are counted in: the steady clock's, plus what advance_clock added.
  connection::clock::time_point now() const noexcept { return connection::clock::now() + skew_; }
  void drained_check();
  void wake_at(connection::clock::time_point at);
  void await_wake();
  void sweep();
  // Linked through the connections themselves: joining the set allocates nothing.
  boost::intrusive::list<connection, boost::intrusive::member_hook<
                                         connection, boost::intrusive::list_member_hook<>, &connection::place>>
      live_;
  bool stopping_ = false;
  bool hurried_ = false;
  // Made with the first connection, on its event loop.
  std::optional<boost::asio::steady_timer> timer_;
  // When the timer wakes, on the set's clock; nullopt when it is not waiting.
  std::optional<connection::clock::time_point> wake_;
  // How far the set's clock is ahead of the steady clock (advance_clock).
  connection::clock::duration skew_{};
};

}  // namespace ruelle::http
