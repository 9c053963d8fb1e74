#include "src/trace/failure_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "src/trace/frame_walker.h"
#include "src/trace/stack_block.h"
#include "src/trace/stack_capture.h"

namespace ruelle::trace {
namespace {

const std::string this_file = "tests/trace/failure_trace_test.cpp";

// Throwers, each with the line of the statement that raises the failure. They are kept
// out of line so that each has a frame of its own.
constexpr int runtime_error_line = __LINE__ + 1;
[[gnu::noinline]] void throw_runtime_error() { throw std::runtime_error("raised by our code"); }

constexpr int vector_at_line = __LINE__ + 1;
[[gnu::noinline]] int read_past_end(const std::vector<int>& values) { return values.at(values.size()); }

constexpr int stoi_line = __LINE__ + 1;
[[gnu::noinline]] int read_number(const std::string& text) { return std::stoi(text); }

constexpr int json_line = __LINE__ + 1;
[[gnu::noinline]] void parse_broken_json() { nlohmann::json::parse("{\"a\":").clear(); }

std::exception_ptr failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::vector<std::string> lines_of(const std::string& block) {
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The location and member of a block line, with the padding squeezed out.
std::string squeezed(const std::string& line) {
  const auto gap = line.find("  ");
  if (gap == std::string::npos) return line;
  return line.substr(0, gap) + "  " + line.substr(line.find_first_not_of(' ', gap));
}

struct thrower_case {
  std::string_view name;
  std::function<void()> action;
  int line;
  std::string member;
  std::string_view library;  // a library that is not folded, whose frames come first, or ""
};

TEST(failure_trace, first_frame_is_the_function_that_raised_the_failure) {
  const thrower_case cases[] = {
      {"our own throw", throw_runtime_error, runtime_error_line,
       "ruelle::trace::(anonymous namespace)::throw_runtime_error", ""},
      {"libstdc++ std::vector::at",
       [] {
         read_past_end({1, 2, 3});
       },
       vector_at_line, "ruelle::trace::(anonymous namespace)::read_past_end", ""},
      {"libstdc++ std::stoi", [] { read_number("not a number"); }, stoi_line,
       "ruelle::trace::(anonymous namespace)::read_number", ""},
      // nlohmann-json is neither the C++ runtime nor Boost: its frames stay, innermost.
      {"nlohmann-json parse", parse_broken_json, json_line,
       "ruelle::trace::(anonymous namespace)::parse_broken_json", "nlohmann/"},
  };
  for (const auto& c : cases) {
    const std::string block = stack_block_of(failure_of(c.action));
    const auto lines = lines_of(block);
    const auto ours = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.starts_with(this_file); });
    ASSERT_NE(ours, lines.end()) << c.name << "\n" << block;
    if (c.library.empty()) {
      EXPECT_EQ(ours, lines.begin()) << c.name << "\n" << block;
    } else {
      EXPECT_NE(ours, lines.begin()) << c.name << "\n" << block;
      EXPECT_TRUE(lines.front().starts_with(c.library)) << c.name << "\n" << block;
    }
    EXPECT_EQ(squeezed(*ours), this_file + " " + std::to_string(c.line) + "  " + c.member) << c.name << "\n"
                                                                                           << block;
    EXPECT_EQ(block.back(), '\n') << c.name;
    EXPECT_EQ(block.find(asynchronous_gap_line), std::string::npos) << c.name << "\n" << block;
    // The capture's own frames are folded away.
    EXPECT_EQ(block.find("__cxa_throw"), std::string::npos) << c.name << "\n" << block;
  }
}

TEST(failure_trace, walking_frame_pointers_records_what_the_unwinder_records) {
  // The first throw from a place is read by the unwinder, which teaches the walk; later
  // throws from the same place may walk the frame pointers. Each must record the same
  // addresses. On a thread of its own the whole stack is near: the test framework's
  // frames, built without frame pointers, would send every capture to the unwinder.
  const thrower_case cases[] = {
      {"our own throw", throw_runtime_error, 0, "", ""},
      {"libstdc++ std::stoi", [] { read_number("not a number"); }, 0, "", ""},
      {"nlohmann-json parse", parse_broken_json, 0, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<raw_segment>> traces;
    const std::size_t walks_before = frame_pointer_walk_count();
    std::thread([&] {
      for (int i = 0; i < 3; ++i) traces.push_back(raw_trace_of(failure_of(c.action)));
    }).join();
    ASSERT_EQ(traces.size(), 3u);
    ASSERT_EQ(traces[0].size(), 1u) << c.name;
    EXPECT_GT(traces[0][0].size(), 3u) << c.name;
    EXPECT_EQ(traces[1], traces[0]) << c.name;
    EXPECT_EQ(traces[2], traces[0]) << c.name;
    if (c.name == "our own throw") {
      EXPECT_GE(frame_pointer_walk_count(), walks_before + 2);
    }
  }
}

TEST(failure_trace, every_line_is_padded_to_the_same_width) {
  const auto lines = lines_of(stack_block_of(failure_of(throw_runtime_error)));
  ASSERT_GE(lines.size(), 2u);
  // Members start in one column, two spaces after the longest location.
  const auto member_column = [](const std::string& line) { return line.find_first_not_of(' ', line.find("  ")); };
  std::size_t longest_location = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(member_column(line), member_column(lines.front())) << line;
    longest_location = std::max(longest_location, line.find("  "));
  }
  EXPECT_EQ(member_column(lines.front()), longest_location + 2);
}

TEST(failure_trace, the_trace_survives_a_rethrow) {
  const std::exception_ptr failure = failure_of([] {
    try {
      throw_runtime_error();
    } catch (...) {
      throw;  // the same object travels on
    }
  });
  const std::exception_ptr again = failure_of([&] { std::rethrow_exception(failure); });
  const auto lines = lines_of(stack_block_of(again));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(squeezed(lines.front()), this_file + " " + std::to_string(runtime_error_line) +
                                         "  ruelle::trace::(anonymous namespace)::throw_runtime_error");
}

TEST(failure_trace, failures_without_a_throw_have_an_empty_block) {
  EXPECT_EQ(stack_block_of(nullptr), "");
  // Built without a throw, and possibly at the address of an earlier, freed failure.
  (void)failure_of(throw_runtime_error);
  EXPECT_EQ(stack_block_of(std::make_exception_ptr(std::runtime_error("never thrown"))), "");
}

TEST(failure_trace, records_go_when_the_failures_go) {
  const std::size_t before = traced_failure_count();
  {
    std::vector<std::exception_ptr> held;
    for (int i = 0; i < 10; ++i) held.push_back(failure_of(throw_runtime_error));
    EXPECT_EQ(traced_failure_count(), before + 10);
  }
  EXPECT_EQ(traced_failure_count(), before);
  for (int i = 0; i < 1000; ++i) (void)failure_of([] { read_past_end({}); });
  EXPECT_EQ(traced_failure_count(), before);
}

TEST(failure_trace, the_table_never_holds_more_than_its_slots) {
  std::vector<std::exception_ptr> held;
  for (std::size_t i = 0; i < 2 * traced_failure_slots; ++i) held.push_back(failure_of(throw_runtime_error));
  EXPECT_LE(traced_failure_count(), traced_failure_slots);
  // The latest failure always has its trace.
  EXPECT_NE(stack_block_of(held.back()), "");
}

// A coroutine that fails after it has been resumed once, then the one that awaits it.
constexpr int child_throw_line = __LINE__ + 3;
boost::asio::awaitable<void> failing_child() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  throw_runtime_error();
  co_return;
}

constexpr int parent_catch_line = __LINE__ + 6;
boost::asio::awaitable<std::string> awaiting_parent() {
  try {
    co_await failing_child();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    for (int i = 0; i < 2; ++i) note_async_resume(failure);  // the same place twice adds one segment
    co_return stack_block_of(failure);
  }
  co_return "";
}

TEST(failure_trace, a_failure_that_crosses_a_co_await_shows_an_asynchronous_gap) {
  boost::asio::io_context context;
  std::string block;
  boost::asio::co_spawn(context, awaiting_parent(),
                        [&](std::exception_ptr, std::string b) { block = std::move(b); });
  context.run();

  const auto lines = lines_of(block);
  ASSERT_GE(lines.size(), 4u) << block;
  EXPECT_EQ(squeezed(lines[0]), this_file + " " + std::to_string(runtime_error_line) +
                                    "  ruelle::trace::(anonymous namespace)::throw_runtime_error")
      << block;
  EXPECT_EQ(squeezed(lines[1]), this_file + " " + std::to_string(child_throw_line) +
                                    "  ruelle::trace::(anonymous namespace)::failing_child")
      << block;
  const auto gap = std::find(lines.begin(), lines.end(), asynchronous_gap_line);
  ASSERT_NE(gap, lines.end()) << block;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), asynchronous_gap_line), 1) << block;
  ASSERT_NE(gap + 1, lines.end()) << block;
  EXPECT_EQ(squeezed(*(gap + 1)), this_file + " " + std::to_string(parent_catch_line) +
                                      "  ruelle::trace::(anonymous namespace)::awaiting_parent")
      << block;
}

TEST(failure_trace, a_completion_handler_can_add_the_resumed_segment) {
  boost::asio::io_context context;
  std::string block;
  constexpr int handler_line = __LINE__ + 2;
  boost::asio::co_spawn(context, failing_child(), [&](std::exception_ptr failure) {
    note_async_resume(failure);
    block = stack_block_of(failure);
  });
  context.run();
  const auto lines = lines_of(block);
  const auto gap = std::find(lines.begin(), lines.end(), asynchronous_gap_line);
  ASSERT_NE(gap, lines.end()) << block;
  ASSERT_NE(gap + 1, lines.end()) << block;
  EXPECT_EQ(squeezed(*(gap + 1)).substr(0, this_file.size() + 1 + std::to_string(handler_line).size()),
            this_file + " " + std::to_string(handler_line))
      << block;
}

}  // namespace
}  // namespace ruelle::trace
