/*
 * Wraps a handler so that each finished request leaves one console entry: a log line on success,
 * an error entry with a stack block on failure. The outcome then goes on to the caller, an
 * exception included, as a failed outcome.
 */
#include "src/http/logging_step.h"

#include <chrono>
#include <optional>

#include "src/http/console_format.h"
#include "src/trace/failure_trace.h"

namespace ruelle::http {

handler logging_step(handler inner, console& out) {
  // The coroutine reads `inner` and `out` through the closure and `req` by reference, so all must
  // outlive its run.
  return [inner = std::move(inner), &out](const request& req) -> boost::asio::awaitable<outcome> {
    const auto start = std::chrono::system_clock::now();
    // Durations come from the steady clock, which a change of the system time cannot bend.
    const auto stopwatch = std::chrono::steady_clock::now();
    auto elapsed = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stopwatch);
    };
    // A failure the inner handler throws instead of handing back is logged alike.
    std::optional<outcome> awaited;
    try {
      awaited.emplace(co_await inner(req));
    } catch (...) {
      awaited.emplace(caught_failure());
    }
    outcome& result = *awaited;
    if (!result.failed()) {
      out.entry_with([&](std::string& line) {
        append_request_log_line(line, to_local_time(start), elapsed(), req.method, result.status(), req.url.path,
                                req.url.query);
      });
      // `result` is a reference, so without the move the outcome would be copied.
      co_return std::move(result);
    }
    const failure& fault = result.fault();
    trace::note_async_resume(fault.exception);
    // The stopwatch stops before the stack block is drawn: drawing is not handling.
    const auto handling = elapsed();
    out.raw_entry(error_entry(to_local_time(start), handling, req.method, req.path_and_query(), fault.text,
                              trace::stack_block_of(fault.exception)));
    co_return std::move(result);
  };
}

}  // namespace ruelle::http
