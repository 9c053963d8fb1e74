// The one helper thread on which the store sequences of the whole process run, one after
// another, away from the event loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

#include "bin/user/user.h"
#include "src/store/user_store.h"

namespace ruelle::store {

class store_worker {
 public:
  // Starts the helper thread.
  store_worker();
  // Waits for the queued jobs to finish, then ends the thread.
  // REQUIRES: the executors of the waiting callers are still alive, e.g. by declaring the
  // worker after the io_context it serves, so that it is destroyed first.
  ~store_worker();
  store_worker(const store_worker&) = delete;
  store_worker& operator=(const store_worker&) = delete;

  // Runs add_user_to_store(user) on the helper thread, after every sequence queued before
  // it, and resumes the caller on the caller's executor with the outcome, or rethrows the
  // sequence's failure there. The caller's thread is free meanwhile.
  boost::asio::awaitable<store_outcome> add_user(User user);

  // The same for any job: `job` runs alone on the helper thread, in the order of the calls.
  // A job that throws ends only itself: the exception reaches its caller and the next job
  // runs.
  boost::asio::awaitable<store_outcome> run(std::function<store_outcome()> job);

 private:
  boost::asio::thread_pool thread_{1};
};

// The process's worker, made on first use and never destroyed, so that a registration still
// waiting when the process ends cannot outlive it.
store_worker& process_store_worker();

}  // namespace ruelle::store
