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
    std::string text;
    // The failure's text is taken where it is caught: asking an exception_ptr for it
    // would raise the failure once more.
    try {
      response res = co_await inner(req);
      out.entry(request_log_line(to_local_time(start), elapsed(), req.method, res.status(), req.path_and_query()));
      co_return res;
    } catch (const std::exception& e) {
      failure = std::current_exception();
      text = e.what();
    } catch (...) {
      failure = std::current_exception();
      text = failure_text(failure);
    }
    note_async_resume(failure);
    // The stopwatch stops before the stack block is drawn: drawing is not handling.
    const auto handling = elapsed();
    out.raw_entry(
        error_entry(to_local_time(start), handling, req.method, req.path_and_query(), text, stack_block_of(failure)));
    std::rethrow_exception(failure);
  };
}

}  // namespace ruelle::http
