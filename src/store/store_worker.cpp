#include "src/store/store_worker.h"

#include <pthread.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>
#include <vector>

namespace ruelle::store {

namespace asio = boost::asio;

store_worker::store_worker() {
  // Named for top -H, ps -L and perf (15 characters at most).
  asio::post(thread_, [] { pthread_setname_np(pthread_self(), "ruelle-store"); });
}

store_worker::~store_worker() { thread_.join(); }

// Neither this nor run() is a coroutine itself: GCC 12 may destroy a temporary twice when it
// is made inside a co_await expression, so the start is built here and handed over as
// wait_for()'s parameter.
asio::awaitable<store_outcome> store_worker::add_user(user_record user) {
  return wait_for([this, user = std::move(user)](completion done) {
    const std::lock_guard lock(mutex_);
    queue_.push_back({user, std::move(done)});
    if (!batch_due_) {
      batch_due_ = true;
      asio::post(thread_, [this] { run_batch(); });
    }
  });
}

asio::awaitable<store_outcome> store_worker::run(std::function<store_outcome()> job) {
  return wait_for([this, job = std::move(job)](completion done) {
    asio::post(thread_, [job, done = std::move(done)] {
      std::exception_ptr failure;
      store_outcome outcome{};
      try {
        outcome = job();
      } catch (...) {
        failure = std::current_exception();
      }
      // Outside the handler, which holds the exception until it ends: see wait_for.
      done(std::move(failure), outcome);
    });
  });
}

asio::awaitable<store_outcome> store_worker::wait_for(std::function<void(completion)> start) {
  auto initiate = [start = std::move(start)](auto handler) mutable {
    // The caller's event loop must not run out of work while its registration is away.
    // Both live in one shared state, since a completion is copied about.
    using handler_type = decltype(handler);
    struct caller_state {
      handler_type resume;
      asio::executor_work_guard<asio::associated_executor_t<handler_type>> guard;
    };
    auto executor = asio::get_associated_executor(handler);
    auto caller =
        std::make_shared<caller_state>(caller_state{std::move(handler), asio::make_work_guard(executor)});
    // The failure moves to the caller's thread: this thread keeps no reference to it, so
    // the exception is only ever destroyed where it is used.
    start([caller](std::exception_ptr failure, store_outcome outcome) {
      auto executor = caller->guard.get_executor();
      asio::post(executor, [caller, failure = std::move(failure), outcome] {
        std::move(caller->resume)(failure, outcome);
        caller->guard.reset();
      });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, store_outcome)>(
      std::move(initiate), asio::use_awaitable);
}

void store_worker::run_batch() {
  std::vector<registration> batch;
  {
    const std::lock_guard lock(mutex_);
    batch_due_ = false;
    std::size_t bytes = 0;
    while (!queue_.empty() && batch.size() < batch_registrations) {
      const std::size_t room = room_for({&queue_.front().user, 1});
      if (!batch.empty() && bytes + room > batch_bytes) break;
      bytes += room;
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // What stays waits for the next sequence, posted behind any job already waiting.
    if (!queue_.empty()) {
      batch_due_ = true;
      asio::post(thread_, [this] { run_batch(); });
    }
  }
  if (batch.empty()) return;
  std::vector<user_record> users;
  users.reserve(batch.size());
  for (const registration& r : batch) users.push_back(r.user);
  std::vector<registration_end> ends = add_users_to_store(users);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(ends[i].failure), ends[i].outcome);
}

store_worker& process_store_worker() {
  static store_worker* const worker = new store_worker;
  return *worker;
}

}  // namespace ruelle::store
