// Handlers: the shape every stage of the handling chain takes.
//
// A handler completes with an outcome: the response, or the failure it ended with. It
// gives back a `pending`: the outcome itself when it knows it at once (a file's answer,
// a route table's miss), or the work that completes with it later (a registration,
// which waits for its body and the user store). Most requests are answered at once, and
// a coroutine frame per stage for them would be pure cost. A caller that must not let a
// failure out calls the handler with run_handler() and takes the outcome as
//   if (!p.ready()) p = co_await await_outcome(std::move(p));
//   use(std::move(p.now()));
//
// Failures are exceptions; a handler may hand one back inside its outcome or throw it
// (when called, or from the work it gives back), and the chain treats both alike.
// Handing it back is the cheap road: a thrown failure is raised once more at every
// co_await it crosses, which makes a flood of failing requests several times dearer
// than it needs to be. So run_handler() and await_outcome() turn a throw into an outcome
// where they meet it, and the stages above pass it on as a value.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "src/http/request.h"
#include "src/http/response.h"

namespace ruelle::chain {

// A failure on its way through the chain: the exception itself, which carries its
// stack trace, and its text, read where it was caught (reading it from the
// exception_ptr later would raise it once more).
struct failure {
  std::exception_ptr exception;
  std::string text;
};

// The text of a failure: what() for standard exceptions, else "Unknown failure". It
// raises the failure once more to read it.
std::string failure_text(const std::exception_ptr& failure);

// The failure that the exception being handled stands for. Call it only inside a
// catch block.
failure caught_failure();

// What a handler completes with.
class outcome {
 public:
  outcome(http::response answer) : value_(std::move(answer)) {}
  outcome(failure fault) : value_(std::move(fault)) {}
  // A response that lives as long as the program (a fixed answer such as the route
  // table's miss), referred to rather than copied: a stage that only reads its status
  // and passes it on costs nothing, and it is copied only where answer() is asked.
  static outcome fixed(const http::response& answer) { return outcome(&answer); }

  bool failed() const noexcept { return std::holds_alternative<failure>(value_); }
  // REQUIRES: !failed().
  int status() const;
  // REQUIRES: !failed().
  http::response& answer();
  // REQUIRES: failed().
  failure& fault() { return std::get<failure>(value_); }
  const failure& fault() const { return std::get<failure>(value_); }

 private:
  explicit outcome(const http::response* fixed) : value_(fixed) {}
  std::variant<http::response, failure, const http::response*> value_;
};

// What a handler gives back: its outcome, or the work that completes with it.
class pending {
 public:
  pending(outcome now) : value_(std::move(now)) {}
  pending(boost::asio::awaitable<outcome> later) : value_(std::move(later)) {}

  bool ready() const noexcept { return value_.index() == 0; }
  // REQUIRES: ready().
  outcome& now() { return std::get<outcome>(value_); }
  // The work, to be awaited once. REQUIRES: !ready().
  boost::asio::awaitable<outcome> later() { return std::move(std::get<boost::asio::awaitable<outcome>>(value_)); }

 private:
  std::variant<outcome, boost::asio::awaitable<outcome>> value_;
};

// A function from a Request to its outcome, now or later. A coroutine returning
// awaitable<outcome> is one as it stands. The work a handler hands back refers to the
// request and to the handler itself: the caller keeps both alive until the work is done.
using handler = std::function<pending(const http::request&)>;

// Calls `h` on `req`: what it gives back, with a failure it throws when called taken as
// its outcome (the work it hands back may still throw: see await_outcome).
pending run_handler(const handler& h, const http::request& req);

// The outcome `work` completes with: now() when it is ready, else that of its work,
// awaited once, with a failure the work throws taken as the outcome. A coroutine: a
// caller on the fast path takes now() itself when the work is ready().
boost::asio::awaitable<outcome> await_outcome(pending work);

}  // namespace ruelle::chain
