/*
 * Tests a worker that runs store registrations and arbitrary jobs away from an Asio event loop and
 * hands each result back on it. The tests spawn coroutines first and call io_.run() afterwards; no
 * coroutine body runs before that, and run() returns once the loop has no work left, so result
 * slots are read only after it. Registrations go through add_user, while run() of the worker takes
 * jobs with which the tests block, time or fail it. What was stored is read back from
 * data/users.json in a scratch working directory.
 */
#include "src/store/store_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "bin/user/user.h"
#include "src/store/json_document.h"
#include "tests/support/scratch_dir.h"

namespace ruelle::store {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

user_record user_named(const std::string& name) {
  const User user = User::fromUnhashedJson({{"username", name},
                                            {"useremail", ""},
                                            {"userpwd", name},
                                            {"firstname", ""},
                                            {"lastname", ""},
                                            {"birthdate", ""}});
  return {user.username, user.toJson()};
}

// Each call's result, rendered: "added", "name_taken" or the failure's text.
std::string render(const std::exception_ptr& failure, store_outcome outcome) {
  // The failure is looked at first, since the outcome that comes with it says nothing.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  return outcome == store_outcome::added ? "added" : "name_taken";
}

// A working directory with data/users.json, an event loop and a worker. The worker is
// declared after the loop so that it is destroyed first.
class store_worker_test : public ::testing::Test {
 protected:
  void SetUp() override { test_support::write_file("data/users.json", "{}"); }

  // Starts add_user(name) on the loop; its result lands in results[slot].
  void register_user(const std::string& name, std::vector<std::string>& results, std::size_t slot) {
    // The lambda holds name by value because its body runs later, inside io_.run(). results is
    // held by reference, so it must be neither destroyed nor resized before run() returns; the
    // tests give it its full size up front.
    asio::co_spawn(
        io_,
        [this, name]() -> asio::awaitable<store_outcome> {
          co_return co_await worker_.add_user(user_named(name));
        },
        [&results, slot](std::exception_ptr failure, store_outcome outcome) {
          results[slot] = render(failure, outcome);
        });
  }

  std::vector<std::string> store_names() {
    const json_document document = parse_json(test_support::read_file("data/users.json"));
    std::vector<std::string> names;
    // Names come out in the order of the document's members, which the arrival-order test compares
    // directly.
    for (const auto& member : document.children(document.root())) names.push_back(member.name);
    return names;
  }

  test_support::scratch_dir dir_;
  // Initialized from dir_, so it has to stay declared after it; this also means it is destroyed
  // before dir_.
  test_support::working_directory cwd_{dir_.path()};
  asio::io_context io_;
  store_worker worker_;
};

TEST_F(store_worker_test, concurrent_registrations_of_distinct_names_are_all_stored) {
  constexpr std::size_t count = 60;
  std::vector<std::string> results(count);
  for (std::size_t i = 0; i < count; ++i) register_user("user" + std::to_string(i), results, i);
  io_.run();
  std::vector<std::string> names = store_names();
  // This test checks which names are stored, not their order, so both lists are sorted. The order
  // is that of text: "user10" comes before "user2".
  std::sort(names.begin(), names.end());
  std::vector<std::string> want;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(results[i], "added") << i;
    want.push_back("user" + std::to_string(i));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST_F(store_worker_test, of_twenty_registrations_of_one_name_exactly_one_is_added) {
  std::vector<std::string> results(20);
  for (std::size_t i = 0; i < results.size(); ++i) register_user("alice", results, i);
  io_.run();
  EXPECT_EQ(std::count(results.begin(), results.end(), "added"), 1);
  // 1 and 19 make up all 20 slots, so no registration ended in a failure either.
  EXPECT_EQ(std::count(results.begin(), results.end(), "name_taken"), 19);
  EXPECT_EQ(store_names(), std::vector<std::string>{"alice"});
}

TEST_F(store_worker_test, a_failed_sequence_reaches_its_caller_and_frees_the_store) {
  fs::remove("data/users.json");
  std::vector<std::string> results(4);
  register_user("a", results, 0);
  register_user("b", results, 1);
  io_.run();
  EXPECT_EQ(results[0], "Cannot open file data/users.json: No such file or directory");
  EXPECT_EQ(results[1], "Cannot open file data/users.json: No such file or directory");

  test_support::write_file("data/users.json", "{}");
  // The first run() returned because the loop ran out of work, which leaves the io_context
  // stopped. Without restart() the second run() would return at once and slots 2 and 3 would stay
  // empty.
  io_.restart();
  register_user("c", results, 2);
  register_user("c", results, 3);
  io_.run();
  EXPECT_EQ(results[2], "added");
  EXPECT_EQ(results[3], "name_taken");
}

TEST_F(store_worker_test, registrations_queued_behind_a_sequence_are_stored_in_arrival_order) {
  // A job holds the helper thread while the registrations queue up behind it; they then
  // go through in batches (more than one batch holds).
  std::promise<void> release;
  std::string held;
  // share() makes the future copyable, and with it the lambda, as std::function requires of what
  // it holds.
  asio::co_spawn(io_, worker_.run([future = release.get_future().share()] {
    future.wait();
    return store_outcome::added;
  }),
                 [&](std::exception_ptr failure, store_outcome outcome) { held = render(failure, outcome); });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < store_worker::batch_registrations + 50; ++i)
    names.push_back("u" + std::to_string(i));
  // The list now starts u0, u1, u2, u1, u3, so index 3 repeats index 1.
  names.insert(names.begin() + 3, "u1");  // taken within the same batch
  names.push_back("u7");                  // taken by an earlier batch
  std::vector<std::string> results(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) register_user(names[i], results, i);
  // Posted after the registrations were spawned, so the loop starts those first and only then lets
  // the blocking job finish.
  asio::post(io_, [&] { release.set_value(); });
  io_.run();
  EXPECT_EQ(held, "added");
  std::vector<std::string> want_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Searches only the names before index i; find returns the end of that range when there is no
    // match. For i = 1 only u0 is searched, so u1 counts as new; for i = 3 the u1 at index 1 is
    // found, so it is a repeat.
    const bool repeat = std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
                        names.begin() + static_cast<std::ptrdiff_t>(i);
    EXPECT_EQ(results[i], repeat ? "name_taken" : "added") << names[i];
    if (!repeat) want_names.push_back(names[i]);
  }
  // Compared without sorting, because the order is what is being tested.
  EXPECT_EQ(store_names(), want_names);
}

TEST_F(store_worker_test, jobs_run_one_at_a_time_off_the_loop_and_resume_on_it) {
  // io_.run() is called on the test's own thread, so this is the thread of the loop.
  const auto loop_thread = std::this_thread::get_id();
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> ran_on_loop{false};
  std::vector<std::string> results(10);
  for (std::size_t i = 0; i < results.size(); ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          std::exception_ptr failure;
          store_outcome outcome{};
          // A named job: GCC 12 mishandles temporaries with destructors inside co_await.
          std::function<store_outcome()> job = [&, i] {
            // running counts the jobs that are inside at this moment. The sleep below keeps each
            // job inside long enough for an overlap to show as 2.
            most_at_once = std::max(most_at_once.load(), ++running);
            if (std::this_thread::get_id() == loop_thread) ran_on_loop = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Counted down before the throw, so that a failing job does not stay in the count and
            // make the next one look like an overlap.
            --running;
            if (i % 3 == 0) throw std::runtime_error("job " + std::to_string(i) + " failed");
            return store_outcome::added;
          };
          // Caught inside the coroutine so that the thread check below also covers a resumption by
          // exception. Jobs 0, 3, 6 and 9 take that way.
          try {
            outcome = co_await worker_.run(std::move(job));
          } catch (...) {
            failure = std::current_exception();
          }
          EXPECT_EQ(std::this_thread::get_id(), loop_thread) << i;
          results[i] = render(failure, outcome);
        },
        asio::detached);
  }
  io_.run();
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_FALSE(ran_on_loop.load());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i % 3 == 0 ? "job " + std::to_string(i) + " failed" : "added") << i;
  }
}

TEST_F(store_worker_test, the_loop_keeps_serving_while_a_job_runs) {
  // The job can only finish once the loop has run a timer: were the job on the loop's thread,
  // it would wait in vain.
  std::promise<void> loop_ran;
  std::string result;
  asio::co_spawn(io_, worker_.run([&] {
    // The time limit turns a stalled loop into a failure text in result instead of a test that
    // hangs.
    if (loop_ran.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("the event loop stalled");
    }
    return store_outcome::added;
  }),
                 [&](std::exception_ptr failure, store_outcome outcome) { result = render(failure, outcome); });
  asio::steady_timer timer(io_, std::chrono::milliseconds(5));
  timer.async_wait([&](boost::system::error_code) { loop_ran.set_value(); });
  io_.run();
  EXPECT_EQ(result, "added");
}

}  // namespace
}  // namespace ruelle::store
