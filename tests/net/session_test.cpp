#include "src/net/session.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// One server connection on loopback, run on its own thread, and a blocking client socket
// whose verbs create the faults. Deadlines pass as the test moves the server's clock
// (advance), never by waiting.
class session_fixture : public ::testing::Test {
 protected:
  // Connects `clients` sockets (client_ first, then others_), then runs the server.
  void start(session_limits limits, int clients = 1) {
    tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    auto context = std::make_shared<session_context>(
        session_context{chain_, console_, limits, connections_, io_.get_executor()});
    for (int i = 0; i < clients; ++i) {
      tcp::socket& client = i == 0 ? client_ : others_.emplace_back(io_);
      client.connect(acceptor.local_endpoint());
      start_session(acceptor.accept(), context);
    }
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // Sessions left parked keep the event loop running until they are ended. As a server
    // stops: once the set is stopping no session parks any more, and those parked end.
    work_.reset();
    asio::post(io_, [this] {
      connections_.stop();
      end_waiting_sessions();
    });
    if (runner_.joinable()) runner_.join();
  }

  void send(std::string_view bytes) { asio::write(client_, asio::buffer(bytes)); }

  // Runs `step` on the server's event loop, behind what the loop already holds, and
  // returns once it has run. What the server does at once on reading a request (answer
  // it, then wait for the next) is done by then, once its answer has been read.
  void on_loop(const std::function<void()>& step) {
    std::promise<void> done;
    asio::post(io_, [&] {
      step();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Moves the server's clock on by `d`, as if that much time had passed.
  void advance(clock::duration d) {
    on_loop([this, d] { connections_.advance_clock(d); });
  }

  // Reads the handler's one response ("ok" after the head).
  std::string read_response(tcp::socket& client) {
    std::string got;
    char piece[512];
    while (!got.ends_with("\r\n\r\nok")) got.append(piece, client.read_some(asio::buffer(piece)));
    return got;
  }
  std::string read_response() { return read_response(client_); }

  // Reads until the server closes the connection; returns what came and how long the
  // wait for the close took.
  std::pair<std::string, clock::duration> read_until_closed() {
    const auto start = clock::now();
    std::string got;
    boost::system::error_code ec;
    asio::read(client_, asio::dynamic_buffer(got), ec);
    return {got, clock::now() - start};
  }

  asio::io_context io_;
  // The loop runs until the test ends, as a server's runs while it accepts: a connection
  // closed before any session served it leaves the loop no work of its own.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::socket client_{io_};
  std::deque<tcp::socket> others_;
  std::thread runner_;
  console::console console_;
  connection_set connections_;
  // Answers "ok" after working for handler_time_ on the server's clock (without a socket
  // operation pending): the clock moves on, and the work ends on a timer due at once,
  // which comes after every timer that that brought due, the server's deadline timer among
  // them.
  clock::duration handler_time_{};
  std::string body_ = "ok";
  chain::handler chain_ = [this](const http::request&) -> asio::awaitable<chain::outcome> {
    connections_.advance_clock(handler_time_);
    asio::steady_timer work(io_, clock::now());
    co_await work.async_wait(asio::use_awaitable);
    co_return http::response(200, {{"content-type", "text/plain"}}, http::text_body{body_});
  };
};

// A header limit below the other, both far above the time a test takes: a connection
// closed on the steady clock alone would take longer than real_time_bound, one closed as
// the server's clock moves is closed at once.
constexpr session_limits limits{30s, 120s};
constexpr auto real_time_bound = 10s;

TEST_F(session_fixture, silent_client_is_closed_after_header_timeout) {
  start(limits);
  advance(limits.header_timeout);
  auto [got, waited] = read_until_closed();
  EXPECT_EQ(got, "");
  EXPECT_LT(waited, real_time_bound);
}

TEST_F(session_fixture, header_sent_a_byte_at_a_time_must_still_arrive_within_the_limit) {
  start(limits);
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(100, 'x');
  boost::system::error_code ec;
  const auto start_time = clock::now();
  // The bytes come a fiftieth of the limit apart: the header cannot be whole in time.
  for (char c : head) {
    if (asio::write(client_, asio::buffer(&c, 1), ec) == 0) break;
    advance(limits.header_timeout / 50);
  }
  auto [got, waited] = read_until_closed();
  EXPECT_EQ(got, "");
  EXPECT_LT(clock::now() - start_time, real_time_bound);
}

// The handler works past the header limit, so the deadline timer wakes with nothing to
// enforce; the idle wait that follows must still end at its own limit.
TEST_F(session_fixture, idle_keep_alive_connection_is_closed_after_header_timeout) {
  handler_time_ = limits.header_timeout + 1s;
  start(limits);
  send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string got = read_response();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nok")) << got;
  advance(limits.header_timeout);
  auto [rest, waited] = read_until_closed();
  EXPECT_EQ(rest, "");
  EXPECT_LT(waited, real_time_bound);
}

// Between two requests the connection waits without a coroutine; the header that ends
// that wait must still be whole within the limit counted from the previous response.
TEST_F(session_fixture, header_begun_after_an_idle_pause_keeps_the_deadline_of_the_whole_wait) {
  start(limits);
  send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(read_response().starts_with("HTTP/1.1 200 OK\r\n"));
  advance(limits.header_timeout * 2 / 3);
  send("GET / HTTP/1.1\r\nHost: a\r\n");
  // The whole wait's limit is reached; a deadline counted afresh would leave two thirds.
  advance(limits.header_timeout / 3);
  auto [got, waited] = read_until_closed();
  EXPECT_EQ(got, "");
  EXPECT_LT(waited, real_time_bound);
}

// An idle connection reads the first bytes of its next request into a small buffer; a
// request longer than that, and requests sent together, must still come through whole.
TEST_F(session_fixture, requests_after_an_idle_pause_are_read_whole) {
  start({5s, 20s});
  const std::string small = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string large = "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(3000, 'x') + "\r\n\r\n";
  const struct {
    std::string bytes;
    int responses;
  } cases[] = {{small, 1}, {large, 1}, {small + large, 2}, {large + small + small, 3}};
  for (const auto& c : cases) {
    on_loop([] {});  // the connection has gone idle
    send(c.bytes);
    std::string got;
    char piece[512];
    auto answered = [&got] {
      int n = 0;
      for (auto at = got.find("\r\n\r\nok"); at != std::string::npos; at = got.find("\r\n\r\nok", at + 1)) ++n;
      return n;
    };
    while (answered() < c.responses) got.append(piece, client_.read_some(asio::buffer(piece)));
    EXPECT_EQ(answered(), c.responses) << c.bytes.size();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  }
  client_.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(read_until_closed().first, "");
}

// A session whose connection goes idle waits to serve the next connection with bytes:
// connections taking turns must each get their own answers, and once all have closed
// nothing is left waiting (the event loop runs out of work and the fixture ends).
TEST_F(session_fixture, connections_taking_turns_are_each_answered) {
  start({5s, 20s}, 3);
  std::vector<tcp::socket*> clients{&client_};
  for (auto& other : others_) clients.push_back(&other);
  for (int round = 0; round < 3; ++round) {
    for (tcp::socket* client : clients) {
      asio::write(*client, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: a\r\n\r\n")));
      EXPECT_TRUE(read_response(*client).starts_with("HTTP/1.1 200 OK\r\n"));
    }
  }
  for (tcp::socket* client : clients) client->shutdown(tcp::socket::shutdown_send);
  for (tcp::socket* client : clients) {
    boost::system::error_code ec;
    std::string rest;
    asio::read(*client, asio::dynamic_buffer(rest), ec);
    EXPECT_EQ(rest, "");
  }
}

// Answers larger than the socket's buffer wait for the client to read. Two of them sent
// before the client reads anything: what is left of each head and body must go out
// whole and in order.
TEST_F(session_fixture, answers_larger_than_the_socket_buffer_arrive_whole) {
  body_ = std::string(4 << 20, 'b');
  start({5s, 20s});
  send("GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(300ms);  // the server fills the socket and waits
  const std::string got = read_until_closed().first;
  std::size_t at = 0;
  for (int answer = 0; answer < 2; ++answer) {
    ASSERT_EQ(got.compare(at, 17, "HTTP/1.1 200 OK\r\n"), 0) << "answer " << answer;
    const std::size_t head_end = got.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos);
    at = head_end + 4;
    ASSERT_GE(got.size(), at + body_.size());
    EXPECT_EQ(got.compare(at, body_.size(), body_), 0) << "answer " << answer;
    at += body_.size();
  }
  EXPECT_EQ(at, got.size());
}

}  // namespace
}  // namespace ruelle::net
