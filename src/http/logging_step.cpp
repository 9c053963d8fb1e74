#include "src/http/logging_step.h"

#include <chrono>

#include "src/http/console_format.h"
#include "src/http/failure_trace.h"

namespace ruelle::http {

handler logging_step(handler inner, console& out) {
  return [inner = std::move(inner), &out](const request& req) -> boost::asio::awaitable<response> {
    const auto start = std::chrono::system_clock::now();
    const auto stopwatch = std::chrono::steady_clock::now();
    auto elapsed = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stopwatch);
    };
    std::exception_ptr failure;
    try {
      response res = co_await inner(req);
      out.entry(request_log_line(to_local_time(start), elapsed(), req.method, res.status(), req.path_and_query()));
      co_return res;
    } catch (...) {
      failure = std::current_exception();
      note_async_resume(failure);
    }
    // The stopwatch stops before the stack block is drawn: drawing is not handling.
    const auto handling = elapsed();
    out.raw_entry(error_entry(to_local_time(start), handling, req.method, req.path_and_query(), failure_text(failure),
                              stack_block_of(failure)));
    std::rethrow_exception(failure);
  };
}

}  // namespace ruelle::http
