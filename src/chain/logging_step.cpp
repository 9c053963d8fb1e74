#include "src/chain/logging_step.h"

#include <chrono>
#include <optional>

#include "src/console/console_format.h"
#include "src/trace/failure_trace.h"

namespace ruelle::http {
namespace {

// When a request's handling started: the wall clock for the line, a steady clock for
// how long it took.
struct stopwatch {
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();

  std::chrono::microseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - steady);
  }
};

// Writes the request's line, or its error entry.
void log_outcome(console& out, const request& req, const stopwatch& clock, const outcome& result) {
  if (!result.failed()) {
    out.entry_with([&](std::string& line) {
      append_request_log_line(line, to_local_time(clock.start), clock.elapsed(), req.method, result.status(),
                              req.url.path, req.url.query);
    });
    return;
  }
  const failure& fault = result.fault();
  trace::note_async_resume(fault.exception);
  // The stopwatch stops before the stack block is drawn: drawing is not handling.
  const auto handling = clock.elapsed();
  out.raw_entry(error_entry(to_local_time(clock.start), handling, req.method, req.path_and_query(), fault.text,
                            trace::stack_block_of(fault.exception)));
}

// Awaits the inner handler's work, then logs its outcome. A failure it throws instead of
// handing back is logged alike.
boost::asio::awaitable<outcome> logged_later(console& out, const request& req, stopwatch clock,
                                             boost::asio::awaitable<outcome> work) {
  std::optional<outcome> result;
  try {
    result.emplace(co_await std::move(work));
  } catch (...) {
    result.emplace(caught_failure());
  }
  log_outcome(out, req, clock, *result);
  co_return std::move(*result);
}

}  // namespace

handler logging_step(handler inner, console& out) {
  return [inner = std::move(inner), &out](const request& req) -> pending {
    const stopwatch clock;
    // One pending is made and handed back (every road returns `answer`, so it is built in
    // the caller's place): a failure thrown is taken as the outcome.
    pending answer = [&]() -> pending {
      try {
        return inner(req);
      } catch (...) {
        return outcome(caught_failure());
      }
    }();
    if (answer.ready())
      log_outcome(out, req, clock, answer.now());
    else
      answer = logged_later(out, req, clock, answer.later());
    return answer;
  };
}

}  // namespace ruelle::http
