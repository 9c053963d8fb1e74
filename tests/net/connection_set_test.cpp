#include "src/net/connection_set.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace ruelle::http {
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
  late.arm(40s);
  early.arm(5s);
  moved.arm(5s);
  moved.arm(25s);
  cleared.arm(5s);
  cleared.deadline.reset();

  EXPECT_EQ(after(4s), "oooo");
  EXPECT_EQ(after(1s), "oxoo");
  EXPECT_EQ(after(19s), "oxoo") << "closed at the deadline it had before";
  EXPECT_EQ(after(1s), "oxxo");
  EXPECT_EQ(after(14s), "oxxo");
  EXPECT_EQ(after(1s), "xxxo");
  EXPECT_EQ(after(60s), "xxxo") << "a connection without a deadline was closed";
}

// Once hurried, a connection's later deadlines are cut to the hurried limit, and the set
// wakes for them though it waited for a later one.
TEST_F(connection_set_fixture, a_hurried_deadline_brings_the_wake_forward) {
  connection& waiting = open_connection();
  waiting.arm(30s);
  set_.end_grace();  // closes the connections that have a deadline
  EXPECT_FALSE(waiting.socket.is_open());

  connection& later = open_connection();
  later.arm(30s);
  const clock::duration half = std::chrono::duration_cast<clock::duration>(connection::hurried_limit) / 2;
  EXPECT_EQ(after(half), "xo");
  EXPECT_EQ(after(half), "xx") << "the wake was not brought forward";
}

// A stopping set lets its timer go when its last connection leaves: the event loop then
// runs out of work instead of waiting for a deadline of a connection that is gone.
TEST_F(connection_set_fixture, a_drained_stopping_set_leaves_the_loop_no_work) {
  connection& conn = open_connection();
  conn.arm(30s);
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
}  // namespace ruelle::http
