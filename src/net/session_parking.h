// Where session coroutines wait for their next connection. A session that served its
// connection until it went idle (or closed) parks here, one list per thread (the event
// loop's), until the next connection whose request has begun to arrive is handed to it:
// resuming one costs far less than starting a coroutine. At most max_parked wait, and
// none once no connection is left, so that an event loop with nothing to serve runs out
// of work and a stopping server ends. Used on the event loop's thread only.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <tuple>
#include <vector>

#include "src/net/connection.h"

namespace ruelle::net {

struct session_context;

class parked_sessions {
 public:
  // What a waiting session is resumed with: the next connection to serve.
  using signature = void(std::shared_ptr<connection>, std::shared_ptr<const session_context>);
  // The waiting coroutine's own completion handler, kept as it is (no type erasure, so
  // parking allocates nothing): calling it resumes the session with the connection.
  using resumption = boost::asio::async_result<boost::asio::use_awaitable_t<>, signature>::handler_type;
  static constexpr std::size_t max_parked = 16;

  // The calling thread's list (kept per thread: parse/per_thread.h).
  static parked_sessions& here();

  bool has_room() const noexcept { return waiting_.size() < max_parked; }
  // Awaited by a session coroutine: parks it until resume() hands it a connection.
  // REQUIRES: has_room().
  static auto wait() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, signature>(
        [](resumption resume) { here().waiting_.push_back(std::move(resume)); }, boost::asio::use_awaitable);
  }
  // Hands the connection to a waiting session; false (the arguments left as they were)
  // when none waits.
  bool resume(std::shared_ptr<connection>& conn, std::shared_ptr<const session_context>& context);
  // Ends the waiting sessions: their coroutines are destroyed without resuming (through
  // the event loop, as asio unwinds a coroutine stack).
  void end_all();

 private:
  std::vector<resumption> waiting_;
};

}  // namespace ruelle::net
