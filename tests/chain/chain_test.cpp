/*
 * Runs handlers, cascades, route tables and the logging step on a private io_context and checks
 * the outcome each one settles to. Requests are built by hand and handlers are small lambdas, so
 * no socket is involved. A handler answers in one of two forms, at once or from a coroutine, and
 * settled_run hides the difference: it calls the handler, awaits it if needed, and returns its
 * outcome or rethrows what it threw. The tests of run_handler and of the shared answer look at
 * their values directly, without an event loop.
 */
#include "src/chain/cascade.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "src/chain/logging_step.h"
#include "src/chain/router.h"

namespace ruelle::chain {
namespace {

namespace asio = boost::asio;

enum class answers { at_once, later };

// A handler answering `status` with `body`, either at once or from a coroutine.
handler answering(int status, std::string body, std::vector<std::string>* calls = nullptr,
                  answers when = answers::later) {
  // Both lambdas copy `status`, `body` and the pointer, so a handler may outlive this call, but
  // the vector behind `calls` must outlive the handler.
  if (when == answers::at_once) {
    return [=](const http::request&) -> pending {
      if (calls) calls->push_back(body);
      return outcome(http::response(status, {}, http::text_body{body}));
    };
  }
  // An asio awaitable starts only when it is awaited, so here the call is recorded at that point
  // and not when the handler is invoked. The captures live in the handler object, not in the
  // coroutine, so the handler must stay alive until the coroutine has finished.
  return [=](const http::request&) -> asio::awaitable<outcome> {
    if (calls) calls->push_back(body);
    co_return http::response(status, {}, http::text_body{body});
  };
}

// The handler's outcome; a failure it throws is thrown on.
outcome settled_run(const handler& h, const http::request& req) {
  asio::io_context io;
  // Stays empty when the handler throws, which is why `thrown` is looked at before it is
  // dereferenced.
  std::optional<outcome> result;
  std::exception_ptr thrown;
  // Kept in a named local because the coroutine reaches its captures through this object until
  // io.run() returns; a temporary lambda would be gone by then.
  auto call = [&]() -> asio::awaitable<void> {
    // The handler is called inside the coroutine, so an exception thrown by the call itself takes
    // the same way out as one thrown while awaiting: into the completion handler below.
    pending answer = h(req);
    if (answer.ready())
      result.emplace(std::move(answer.now()));
    else
      result.emplace(co_await answer.later());
  };
  asio::co_spawn(io, call(), [&](std::exception_ptr e) { thrown = e; });
  // Returns once the coroutine has ended, as nothing else keeps the context busy. Then exactly one
  // of `thrown` and `result` is set.
  io.run();
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*result);
}

// The temporary outcome lives until the end of the full expression, so its response is moved out
// before it goes.
http::response run(const handler& h, const http::request& req) { return std::move(settled_run(h, req).answer()); }

http::request make(std::string method, std::string path) {
  http::request r;
  r.method = std::move(method);
  r.url.path = std::move(path);
  return r;
}

// A known path with the wrong method gives 404, not 405. The request's method matches in any case,
// while the path must match exactly: a trailing slash, another case or a missing extension is a
// miss.
TEST(route_table, method_in_upper_case_and_whole_literal_path) {
  auto table = route_table({{"POST", "/htbin/register.py", answering(200, "form")}});
  struct row {
    const char* method;
    const char* path;
    int status;
  } rows[] = {{"POST", "/htbin/register.py", 200}, {"post", "/htbin/register.py", 200},
              {"pOsT", "/htbin/register.py", 200}, {"GET", "/htbin/register.py", 404},
              {"HEAD", "/htbin/register.py", 404}, {"POST", "/htbin/register.py/", 404},
              {"POST", "/HTBIN/register.py", 404}, {"POST", "/htbin/register", 404}};
  for (const auto& r : rows)
    EXPECT_EQ(run(table, make(r.method, r.path)).status(), r.status) << r.method << r.path;
  auto miss = run(table, make("GET", "/"));
  EXPECT_EQ(std::get<http::text_body>(miss.content()).text, "Route not found");
  // "Route not found" is 15 characters long.
  EXPECT_EQ(miss.header("content-length"), "15");
}

// The miss refers to one fixed response; what a stage does with its own answer must
// never reach that response, which every later miss returns.
TEST(outcome, a_shared_answer_is_copied_before_it_can_change) {
  outcome result = outcome::fixed(route_not_found());
  // Read before the first answer() call, so the status is taken while the outcome still refers to
  // the fixed response.
  EXPECT_EQ(result.status(), 404);
  std::get<http::text_body>(result.answer().content()).text = "changed";
  // A second answer() call must give the copy already changed, not a fresh one.
  EXPECT_EQ(std::get<http::text_body>(result.answer().content()).text, "changed");
  EXPECT_EQ(std::get<http::text_body>(route_not_found().content()).text, "Route not found");
}

TEST(cascade, falls_through_on_404_and_405_only) {
  struct row {
    int first;
    const char* want;
  } rows[] = {{404, "second"}, {405, "second"}, {200, "first"}, {500, "first"}, {301, "first"}};
  // Whether each handler answers at once or later must not change what the cascade does.
  const answers whens[] = {answers::at_once, answers::later};
  for (const auto& r : rows) {
    for (const answers first_when : whens) {
      for (const answers second_when : whens) {
        // A new list for every combination, so that calls.back() speaks of this run alone. With a
        // first status of 404 it ends as "first", "second"; with 500 it holds "first" only.
        std::vector<std::string> calls;
        // The third handler should not be reached, since the second answers 200; were it called,
        // calls.back() would be "third".
        auto h = cascade({answering(r.first, "first", &calls, first_when),
                          answering(200, "second", &calls, second_when), answering(200, "third", &calls)});
        auto res = run(h, make("GET", "/"));
        EXPECT_EQ(std::get<http::text_body>(res.content()).text, r.want) << r.first;
        EXPECT_EQ(calls.back(), r.want) << r.first;  // nothing after the final one is called
      }
    }
  }
}

TEST(cascade, failure_passes_on_without_trying_the_next) {
  // A failure handed back as the outcome and one thrown from the handler's coroutine.
  const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  handler handing_back = [&](const http::request&) -> asio::awaitable<outcome> {
    co_return failure{boom, "boom"};
  };
  handler throwing = [](const http::request&) -> asio::awaitable<outcome> {
    throw std::runtime_error("boom");
    // Not reached, but a co_return is what makes this lambda a coroutine. Without it the exception
    // would leave the call itself instead of the awaited work.
    co_return http::response(200);
  };
  // Shared by both cascades below and checked once after them, so a call from either one fails the
  // test.
  bool second_called = false;
  handler second = [&](const http::request&) -> asio::awaitable<outcome> {
    second_called = true;
    co_return http::response(200);
  };

  outcome handed = settled_run(cascade({handing_back, second}), make("GET", "/"));
  ASSERT_TRUE(handed.failed());
  // Exception pointers are equal only when they refer to the same exception object, so a copy or a
  // newly made "boom" would not pass.
  EXPECT_EQ(handed.fault().exception, boom);  // the very same failure
  EXPECT_EQ(handed.fault().text, "boom");
  EXPECT_THROW(settled_run(cascade({throwing, second}), make("GET", "/")), std::runtime_error);
  EXPECT_FALSE(second_called);
}

TEST(route_table, passes_the_routed_handlers_failure_on) {
  const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  auto table = route_table({{"POST", "/f", [&](const http::request&) -> asio::awaitable<outcome> {
                               co_return failure{boom, "boom"};
                             }}});
  outcome result = settled_run(table, make("POST", "/f"));
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.fault().exception, boom);
}

// The logging step writes one line per answer and one error entry per failure, whether
// the inner handler answers at once or later, hands its failure back or throws it, and
// passes the outcome on unchanged.
TEST(logging_step, logs_every_outcome_once_and_passes_it_on) {
  const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  struct row {
    const char* name;
    handler inner;
    int status;  // 0 for a failure
  };
  const row rows[] = {
      {"answer at once", answering(201, "x", nullptr, answers::at_once), 201},
      {"answer later", answering(202, "x", nullptr, answers::later), 202},
      {"failure handed back at once",
       [&](const http::request&) -> pending {
         return outcome(failure{boom, "boom"});
       },
       0},
      {"failure handed back later",
       [&](const http::request&) -> asio::awaitable<outcome> {
         co_return failure{boom, "boom"};
       },
       0},
      {"failure thrown when called", [](const http::request&) -> pending { throw std::runtime_error("boom"); }, 0},
      {"failure thrown later",
       [](const http::request&) -> asio::awaitable<outcome> {
         throw std::runtime_error("boom");
         co_return http::response(200);
       },
       0},
  };
  for (const auto& r : rows) {
    console::console out;  // not attached: every entry is written at once
    // Must come before the handler runs, as the console writes its entry during the run.
    testing::internal::CaptureStdout();
    // Even the rows that throw must come back as a failed outcome here: an exception passed on
    // would leave settled_run and end the test.
    outcome result = settled_run(logging_step(r.inner, out), make("GET", "/p"));
    const std::string written = testing::internal::GetCapturedStdout();
    if (r.status != 0) {
      ASSERT_FALSE(result.failed()) << r.name;
      EXPECT_EQ(result.status(), r.status) << r.name;
      // The method is padded to seven characters and followed by a space, hence five spaces after
      // GET. The times before it vary from run to run and are left out of the check.
      EXPECT_NE(written.find("GET     [" + std::to_string(r.status) + "] /p\n"), std::string::npos) << written;
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << r.name;
    } else {
      ASSERT_TRUE(result.failed()) << r.name;
      EXPECT_EQ(result.fault().text, "boom") << r.name;
      // rfind with position 0 matches only at the start, so this checks that the entry begins with
      // the tag.
      EXPECT_EQ(written.rfind("[ERROR] ", 0), 0u) << written;
      EXPECT_NE(written.find("\tGET\t/p\nboom\n"), std::string::npos) << written;
    }
  }
}

TEST(run_handler, hands_back_the_outcome_or_the_failure_thrown_with_its_text) {
  // No event loop is needed: what is thrown by the call, like an answer given at once, comes back
  // in a pending that is already ready.
  pending answered =
      run_handler([](const http::request&) -> pending { return outcome(http::response(204)); }, make("GET", "/"));
  ASSERT_TRUE(answered.ready());
  ASSERT_FALSE(answered.now().failed());
  EXPECT_EQ(answered.now().answer().status(), 204);

  struct row {
    handler step;
    const char* text;
  } rows[] = {
      {[](const http::request&) -> pending { throw std::invalid_argument("bad date"); }, "bad date"},
      {[](const http::request&) -> pending { throw 42; }, "Unknown failure"},
  };
  for (const auto& r : rows) {
    pending failed = run_handler(r.step, make("GET", "/"));
    ASSERT_TRUE(failed.ready()) << r.text;
    ASSERT_TRUE(failed.now().failed()) << r.text;
    EXPECT_EQ(failed.now().fault().text, r.text);
    // The exception is kept even when it is no std::exception, as with the thrown 42, whose text
    // is the fallback "Unknown failure".
    EXPECT_TRUE(failed.now().fault().exception) << r.text;
  }
}

// Work that throws later ends as the same failure as work that hands it back.
TEST(await_outcome, takes_a_failure_thrown_by_the_work_as_its_outcome) {
  // Declared as a handler and not with auto, so that both pairs below have the same type and fit
  // in one initializer list.
  const handler throwing = [](const http::request&) -> asio::awaitable<outcome> {
    throw std::runtime_error("boom");
    co_return http::response(200);
  };
  const handler answering_later = answering(202, "x");
  for (const auto& [h, want] :
       {std::pair{throwing, std::string("boom")}, std::pair{answering_later, std::string()}}) {
    // Holding `h` by reference is enough, because settled_run finishes the coroutine within this
    // turn of the loop.
    const handler settled = [&h](const http::request& req) -> asio::awaitable<outcome> {
      co_return co_await await_outcome(h(req));
    };
    outcome result = settled_run(settled, make("GET", "/"));
    // An empty `want` stands for an answer: a failure gives its text, an answer gives the empty
    // string.
    EXPECT_EQ(result.failed() ? result.fault().text : std::string(), want);
  }
}

}  // namespace
}  // namespace ruelle::chain
