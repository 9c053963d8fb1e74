// The server's live connections: each one's state, changed only through the transitions
// below, every deadline, how they end when the server stops, and which of them give up
// their descriptor when the server runs short.
//
// The life of a connection (connection_state.h):
//   add                       -> waiting_first
//   await_request             waiting_first | idle (after an answer), header deadline set
//   header_in_pieces          waiting_first | idle -> header_arriving, deadline runs on
//   header_arrived            -> in_chain, no deadline
//   begin_step, end_step      in_chain -> body_arriving | sending | closing, the step's
//   (socket_step: a scope)    deadline set; back to in_chain, no deadline
//   remove                    gone
// A transition into a waiting state and each socket step count as progress (the
// connection moves to the end of its state's list, which stays ordered by `since`).
//
// Stopping has two steps. stop(): connections waiting for their next request close at
// once; the others finish the request in progress (a connection still to send its first
// request: that one), answer it with "connection: close" and end. end_grace(), once the
// grace period is over: connections waiting on the network (a body still arriving, an
// answer not yet taken by the client) close at once, and every later socket operation
// gets at most connection::hurried_limit; a handler still working (a registration inside
// its store sequence) finishes and its answer is still sent. When the last connection
// ends after stop(), `on_drained` runs.
//
// The set enforces its connections' deadlines with one timer for them all: setting and
// clearing a deadline costs no timer operation of its own. The timer waits for the
// earliest deadline it was told of; when it wakes it closes each connection whose
// deadline has passed and waits for the earliest of the others, no sooner than
// sweep_interval later, so that its work stays bounded however the deadlines are spread.
// It is let go once the set is stopping and empty, so that the event loop can run out of
// work. Deadlines are counted on the set's clock, which is the steady clock unless a test
// moves it on (advance_clock).
#pragma once

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>
#include <optional>

#include "src/net/connection.h"

namespace ruelle::net {

// How many connections make_room closed, by group (connection_state.h).
struct room_made {
  std::array<std::size_t, 4> closed{};  // indexed by reclaim_group
  int lowest_descriptor = -1;           // the lowest descriptor number set free; -1: none
  std::size_t total() const noexcept { return closed[0] + closed[1] + closed[2] + closed[3]; }
};

class connection_set {
 public:
  connection_set() = default;
  connection_set(const connection_set&) = delete;
  connection_set& operator=(const connection_set&) = delete;

  // Adds a connection, waiting for its first request; it stays until remove(). A
  // connection added after stop() (accepted by the kernel before it) is served its first
  // request, as one accepted before the stop is. The set does not own its
  // connections: each must be removed before it is destroyed. REQUIRES: `conn` is in no
  // set, and its socket runs on the same event loop as the set's other connections.
  void add(connection& conn);
  // REQUIRES: `conn` was added and not yet removed.
  void remove(connection& conn);

  // The wait for a request's header: its deadline is set `header_timeout` from the first
  // call, and runs on through later calls and header_in_pieces until header_arrived.
  void await_request(connection& conn, connection::clock::duration header_timeout);
  void header_in_pieces(connection& conn);
  void header_arrived(connection& conn);
  // Counts `n` bytes of a request body as arrived (for the floor rate of a body).
  static void body_arrived(connection& conn, std::size_t n) noexcept { conn.body_bytes_ += n; }

  // One socket operation of a request in the chain: the connection is in `state`, with
  // its deadline `limit` from now (at most hurried_limit once hurried), until end_step
  // brings it back in the chain, without a deadline. socket_step does both for a scope.
  // REQUIRES: the connection is in the chain (begin_step), in a step (end_step).
  void begin_step(connection& conn, connection_state state, connection::clock::duration limit);
  void end_step(connection& conn);
  class socket_step {
   public:
    socket_step(connection& conn, connection_state state, connection::clock::duration limit) : conn_(conn) {
      conn.set_->begin_step(conn, state, limit);
    }
    ~socket_step() { conn_.set_->end_step(conn_); }
    socket_step(const socket_step&) = delete;
    socket_step& operator=(const socket_step&) = delete;

   private:
    connection& conn_;
  };

  // Closes up to `wanted` connections that least deserve their descriptor, in the order
  // of reclaim_order (connection_state.h): never one in the chain (a registration in its
  // store sequence among them), closing, or whose answer or body moves. Their sessions
  // end through the event loop; their descriptors are free at once.
  room_made make_room(std::size_t wanted);

  // For tests. Moves the set's clock on by `d`, as if that much time had passed, so that
  // deadlines pass without the test waiting for them: the timer, when it waits, wakes as
  // much sooner (at once when its wake has passed); one that does not wait still does
  // not. Call it on the set's event loop.
  void advance_clock(connection::clock::duration d);

  // The least time between two wakes of the deadline timer.
  static constexpr std::chrono::milliseconds sweep_interval{10};

  bool stopping() const noexcept { return stopping_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t count(connection_state state) const noexcept { return lists_[index(state)].size(); }

  void stop();
  void end_grace();

  std::function<void()> on_drained;

 private:
  using state_list = boost::intrusive::list<
      connection,
      boost::intrusive::member_hook<connection, boost::intrusive::list_member_hook<>, &connection::place_>>;
  static constexpr std::size_t index(connection_state state) noexcept { return static_cast<std::size_t>(state); }
  // The time deadlines are counted in: the steady clock's, plus what advance_clock added.
  connection::clock::time_point now() const noexcept { return connection::clock::now() + skew_; }
  // Moves the connection to the end of the list of `state`, from now on.
  void enter(connection& conn, connection_state state, connection::clock::time_point since);
  // Sets the deadline `limit` after `from` (now), at most hurried_limit once hurried.
  void arm(connection& conn, connection::clock::time_point from, connection::clock::duration limit);
  template <class F>
  void for_each(F&& f);
  void drained_check();
  void wake_at(connection::clock::time_point at);
  void await_wake();
  void sweep();
  // Linked through the connections themselves: a transition allocates nothing.
  std::array<state_list, connection_state_count> lists_;
  std::size_t size_ = 0;
  bool stopping_ = false;
  bool hurried_ = false;
  // Made with the first connection, on its event loop.
  std::optional<boost::asio::steady_timer> timer_;
  // When the timer wakes, on the set's clock; nullopt when it is not waiting.
  std::optional<connection::clock::time_point> wake_;
  // How far the set's clock is ahead of the steady clock (advance_clock).
  connection::clock::duration skew_{};
};

}  // namespace ruelle::net
