/*
 * Checks that a route table picks its handler by method and path, and that a cascade moves on
 * after a 404 or 405 but not after the other statuses tried or an exception. The handlers are
 * small coroutines, and run drives one to its end on an io_context of its own, so tests read plain
 * values.
 */
#include "src/http/cascade.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "src/http/router.h"

namespace ruelle::http {
namespace {

namespace asio = boost::asio;

// calls is borrowed, so the vector must outlive every run of the handler; body is copied into the
// closure.
handler answering(int status, std::string body, std::vector<std::string>* calls = nullptr) {
  return [=](const request&) -> asio::awaitable<response> {
    if (calls) calls->push_back(body);
    co_return response(status, {}, text_body{body});
  };
}

response run(const handler& h, const request& req) {
  asio::io_context io;
  std::optional<response> result;
  std::exception_ptr failure;
  // The coroutine reads its captures through this closure, so call has to stay alive until
  // io.run() returns.
  auto call = [&]() -> asio::awaitable<void> { result.emplace(co_await h(req)); };
  asio::co_spawn(io, call(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  // After a failure result is still empty, so the rethrow must come before it is dereferenced.
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

request make(std::string method, std::string path) {
  request r;
  r.method = std::move(method);
  r.url.path = std::move(path);
  return r;
}

// The request's method may come in any letter case, while the path is compared exactly: another
// case, an added slash or a missing suffix gives 404.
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
  for (const auto& r : rows) EXPECT_EQ(run(table, make(r.method, r.path)).status(), r.status) << r.method << r.path;
  auto miss = run(table, make("GET", "/"));
  EXPECT_EQ(std::get<text_body>(miss.content()).text, "Route not found");
  EXPECT_EQ(miss.header("content-length"), "15");
}

TEST(cascade, falls_through_on_404_and_405_only) {
  struct row {
    int first;
    const char* want;
  } rows[] = {{404, "second"}, {405, "second"}, {200, "first"}, {500, "first"}, {301, "first"}};
  // The replies are told apart by their text, since the second handler answers 404 too and the
  // status alone would not show who replied.
  for (const auto& r : rows) {
    std::vector<std::string> calls;
    auto h = cascade({answering(r.first, "first", &calls), answering(404, "second", &calls)});
    auto res = run(h, make("GET", "/"));
    EXPECT_EQ(std::get<text_body>(res.content()).text, r.want) << r.first;
  }
}

TEST(cascade, failure_passes_on_without_trying_the_next) {
  bool second_called = false;
  handler failing = [](const request&) -> asio::awaitable<response> {
    throw std::runtime_error("boom");
    // Never reached, but co_return makes the lambda a coroutine, so the throw happens when it is
    // awaited, not when it is called.
    co_return response(200);
  };
  handler second = [&](const request&) -> asio::awaitable<response> {
    second_called = true;
    co_return response(200);
  };
  EXPECT_THROW(run(cascade({failing, second}), make("GET", "/")), std::runtime_error);
  EXPECT_FALSE(second_called);
}

}  // namespace
}  // namespace ruelle::http
