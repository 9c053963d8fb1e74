#include "src/net/connection_set.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace ruelle::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using clock = connection::clock;

// Server-side connections on loopback in one set, their clients kept open, all on one
// event loop run by the test itself.
class connection_set_fixture : public ::testing::Test {
 protected:
  connection& open_connection() {
    clients_.emplace_back(io_).connect(acceptor_.local_endpoint());
    auto& conn = connections_.emplace_back(acceptor_.accept());
    set_.add(conn);
    return conn;
  }

  // Runs the loop, checking every millisecond, until `expected` connections are closed or
  // `span` has passed since `start`; returns when each connection was seen closed,
  // counted from `start` (nullopt for those still open).
  std::vector<std::optional<clock::duration>> closes(std::size_t expected, clock::time_point start,
                                                     clock::duration span) {
    std::vector<std::optional<clock::duration>> closed(connections_.size());
    std::size_t seen = 0;
    asio::steady_timer tick(io_);
    while (seen < expected && clock::now() - start < span) {
      tick.expires_after(1ms);
      tick.wait();
      io_.poll();
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (closed[i] || connections_[i].socket.is_open()) continue;
        closed[i] = clock::now() - start;
        ++seen;
      }
    }
    return closed;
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
// were set in; a deadline moved later or cleared is the one that counts.
TEST_F(connection_set_fixture, closes_each_connection_at_its_own_deadline) {
  connection& late = open_connection();
  connection& early = open_connection();
  connection& moved = open_connection();
  connection& cleared = open_connection();
  const auto start = clock::now();  // before every deadline is set
  late.arm(400ms);
  early.arm(50ms);
  moved.arm(50ms);
  moved.arm(250ms);
  cleared.arm(50ms);
  cleared.deadline.reset();

  auto closed = closes(3, start, 10s);
  ASSERT_TRUE(closed[0] && closed[1] && closed[2]);
  EXPECT_GE(*closed[1], 50ms);
  EXPECT_GE(*closed[2], 250ms) << "closed at the deadline it had before";
  EXPECT_GE(*closed[0], 400ms);
  EXPECT_FALSE(closed[3]) << "a connection without a deadline was closed";
  closed = closes(4, clock::now(), 100ms);
  EXPECT_FALSE(closed[3]) << "a connection without a deadline was closed";
}

// Once hurried, a connection's later deadlines are cut to the hurried limit, and the set
// wakes for them though it waited for a later one.
TEST_F(connection_set_fixture, a_hurried_deadline_brings_the_wake_forward) {
  connection& waiting = open_connection();
  waiting.arm(30s);
  set_.end_grace();  // closes the connections that have a deadline
  EXPECT_FALSE(waiting.socket.is_open());

  connection& later = open_connection();
  const auto start = clock::now();
  later.arm(30s);
  const auto closed = closes(2, start, 10s);
  ASSERT_TRUE(closed[1]) << "the wake was not brought forward";
  EXPECT_GE(*closed[1], 900ms);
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
