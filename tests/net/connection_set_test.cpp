#include "src/net/connection_set.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using clock = connection::clock;

// Server-side connections on loopback in one set, their clients kept open, all on one
// event loop run by the test itself. Time passes only as the test moves the set's clock.
class connection_set_fixture : public ::testing::Test {
 protected:
  connection& open_connection() {
    clients_.emplace_back(io_).connect(acceptor_.local_endpoint());
    auto& conn = connections_.emplace_back(acceptor_.accept());
    set_.add(conn);
    return conn;
  }

  // Moves the set's clock on by `d` and runs what is then due; returns which connections
  // are open, as "o" (open) or "x" (closed) in the order they were opened.
  std::string after(clock::duration d) {
    set_.advance_clock(d);
    io_.poll();
    std::string open;
    for (const connection& conn : connections_) open += conn.socket.is_open() ? "o" : "x";
    return open;
  }

  void TearDown() override {
    for (auto& conn : connections_) set_.remove(conn);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::deque<tcp::socket> clients_;
  std::deque<connection> connections_;
  connection_set set_;
};

// Each connection closes once its own deadline has passed, whatever order the deadlines
// were set in; a deadline moved later or cleared is the one that counts. (The steps leave
// a second for the real time the test itself takes.)
TEST_F(connection_set_fixture, closes_each_connection_at_its_own_deadline) {
  connection& late = open_connection();
  connection& early = open_connection();
  connection& moved = open_connection();
  connection& cleared = open_connection();
  set_.await_request(late, 40s);
  set_.await_request(early, 5s);
  set_.await_request(moved, 5s);
  set_.header_arrived(moved);
  const connection_set::socket_step step(moved, connection_state::sending, 25s);
  set_.await_request(cleared, 5s);
  set_.header_arrived(cleared);

  EXPECT_EQ(after(4s), "oooo");
  EXPECT_EQ(after(1s), "oxoo");
  EXPECT_EQ(after(19s), "oxoo") << "closed at the deadline it had before";
  EXPECT_EQ(after(1s), "oxxo");
  EXPECT_EQ(after(14s), "oxxo");
  EXPECT_EQ(after(1s), "xxxo");
  EXPECT_EQ(after(60s), "xxxo") << "a connection without a deadline was closed";
}

// The wait for a header keeps the deadline of its start, through a header in pieces and
// a second call, until the header has arrived.
TEST_F(connection_set_fixture, a_header_deadline_runs_from_the_start_of_the_wait) {
  connection& conn = open_connection();
  set_.await_request(conn, 10s);
  EXPECT_EQ(after(6s), "o");
  set_.header_in_pieces(conn);
  set_.await_request(conn, 10s);
  EXPECT_EQ(conn.state(), connection_state::header_arriving);
  EXPECT_EQ(after(4s), "x");
}

// Each transition moves the connection from one state's count to another's.
TEST_F(connection_set_fixture, counts_each_state) {
  connection& conn = open_connection();
  const auto counts = [&] {
    std::string out;
    for (std::size_t i = 0; i < connection_state_count; ++i)
      out += std::to_string(set_.count(static_cast<connection_state>(i)));
    return out;
  };
  //                    first idle header body chain send close
  EXPECT_EQ(counts(), "1000000");
  set_.await_request(conn, 30s);
  set_.header_in_pieces(conn);
  EXPECT_EQ(counts(), "0010000");
  set_.header_arrived(conn);
  EXPECT_EQ(counts(), "0000100");
  {
    const connection_set::socket_step step(conn, connection_state::body_arriving, 60s);
    EXPECT_EQ(counts(), "0001000");
  }
  {
    const connection_set::socket_step step(conn, connection_state::sending, 60s);
    EXPECT_EQ(counts(), "0000010");
  }
  set_.await_request(conn, 30s);
  EXPECT_EQ(conn.state(), connection_state::idle) << "a connection past its first request";
  EXPECT_EQ(counts(), "0100000");
  EXPECT_EQ(set_.size(), 1u);
}

// Making room closes the connections that least deserve their descriptor: idle ones
// first, the longest idle first, then those awaiting a header, then stalled answers, then
// slow bodies; never one in the chain, nor an answer that moves.
TEST_F(connection_set_fixture, makes_room_in_the_order_of_reclaiming) {
  connection& in_chain = open_connection();
  set_.await_request(in_chain, 30s);
  set_.header_arrived(in_chain);
  connection& slow_body = open_connection();
  set_.await_request(slow_body, 30s);
  set_.header_arrived(slow_body);
  std::optional<connection_set::socket_step> body_step;
  body_step.emplace(slow_body, connection_state::body_arriving, 60s);
  connection& stalled = open_connection();
  set_.await_request(stalled, 30s);
  set_.header_arrived(stalled);
  std::optional<connection_set::socket_step> send_step;
  send_step.emplace(stalled, connection_state::sending, 60s);
  connection& idle_old = open_connection();
  set_.await_request(idle_old, 30s);
  set_.header_arrived(idle_old);
  set_.await_request(idle_old, 30s);
  EXPECT_EQ(after(2s), "oooo");
  connection& idle_new = open_connection();
  set_.await_request(idle_new, 30s);
  set_.header_arrived(idle_new);
  set_.await_request(idle_new, 30s);
  connection& header = open_connection();  // waiting for its first request
  set_.await_request(header, 30s);
  EXPECT_EQ(after(1s), "oooooo");  // a header counts as late after a second

  const auto closed_after_room = [&](std::size_t wanted) {
    set_.make_room(wanted);
    return after(0s);
  };
  //                                  chain body stalled idle_old idle_new header
  EXPECT_EQ(closed_after_room(1), "oooxoo");
  EXPECT_EQ(closed_after_room(1), "oooxxo");
  EXPECT_EQ(closed_after_room(1), "oooxxx");
  EXPECT_EQ(closed_after_room(1), "ooxxxx");
  EXPECT_EQ(closed_after_room(1), "oxxxxx");
  EXPECT_EQ(closed_after_room(5), "oxxxxx") << "a connection in the chain gave up its descriptor";
  send_step.reset();
  body_step.reset();
}

// Once hurried, a connection's later deadlines are cut to the hurried limit, and the set
// wakes for them though it waited for a later one.
TEST_F(connection_set_fixture, a_hurried_deadline_brings_the_wake_forward) {
  connection& waiting = open_connection();
  set_.await_request(waiting, 30s);
  set_.end_grace();  // closes the connections that have a deadline
  EXPECT_FALSE(waiting.socket.is_open());

  connection& later = open_connection();
  set_.await_request(later, 30s);
  const clock::duration half = std::chrono::duration_cast<clock::duration>(connection::hurried_limit) / 2;
  EXPECT_EQ(after(half), "xo");
  EXPECT_EQ(after(half), "xx") << "the wake was not brought forward";
}

// A stopping set lets its timer go when its last connection leaves: the event loop then
// runs out of work instead of waiting for a deadline of a connection that is gone.
TEST_F(connection_set_fixture, a_drained_stopping_set_leaves_the_loop_no_work) {
  connection& conn = open_connection();
  set_.await_request(conn, 30s);
  bool drained = false;
  set_.on_drained = [&] { drained = true; };
  set_.stop();
  set_.remove(conn);
  connections_.clear();
  EXPECT_TRUE(drained);
  const auto start = clock::now();
  io_.run();
  EXPECT_LT(clock::now() - start, 5s);
}

}  // namespace
}  // namespace ruelle::net
