#include "src/chain/logging_step.h"

#include <chrono>

#include "src/console/console_format.h"
#include "src/trace/failure_trace.h"

namespace ruelle::chain {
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

// Writes the request's line, or its error entry and report.
void log_outcome(console::console& out, const http::request& req, const stopwatch& clock, const outcome& result) {
  if (!result.failed()) {
    out.entry_with([&](std::string& line) {
      console::append_request_log_line(line, console::to_local_time(clock.start), clock.elapsed(), req.method,
                                       result.status(), req.url.path, req.url.query);
    });
    return;
  }
  const failure& fault = result.fault();
  trace::note_async_resume(fault.exception);
  // The stopwatch stops before the stack block is drawn: drawing is not handling.
  const auto handling = clock.elapsed();
  out.failed_request(console::to_local_time(clock.start), handling, req.method, req.path_and_query(), fault.text,
                     fault.exception);
}

// Awaits the inner handler's work, then logs its outcome.
boost::asio::awaitable<outcome> logged_later(console::console& out, const http::request& req, stopwatch clock,
                                             pending work) {
  outcome result = co_await await_outcome(std::move(work));
  log_outcome(out, req, clock, result);
  co_return result;
}

}  // namespace

handler logging_step(handler inner, console::console& out) {
  return [inner = std::move(inner), &out](const http::request& req) -> pending {
    const stopwatch clock;
    // Every road returns `answer`, so that it is built in the caller's place.
    pending answer = run_handler(inner, req);
    if (answer.ready())
      log_outcome(out, req, clock, answer.now());
    else
      answer = logged_later(out, req, clock, std::move(answer));
    return answer;
  };
}

}  // namespace ruelle::chain
