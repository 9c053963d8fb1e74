// The one helper thread on which the store sequences of the whole process run, one after
// another, away from the event loop. Registrations that arrive while a sequence runs wait
// in a queue, and the next sequence takes them all at once (group commit): one read and
// one write of the store for the whole batch.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "src/store/user_store.h"

namespace ruelle::store {

class store_worker {
 public:
  // A batch holds at most this many registrations, and past its first registration at
  // most this many bytes of new store content (room_for), so that one sequence never holds
  // an unbounded amount of memory or time. The rest wait for the next sequence.
  static constexpr std::size_t batch_registrations = 256;
  static constexpr std::size_t batch_bytes = 1024 * 1024;

  // Starts the helper thread.
  store_worker();
  // Waits for the queued jobs and registrations to finish, then ends the thread.
  // REQUIRES: the executors of the waiting callers are still alive, e.g. by declaring the
  // worker after the io_context it serves, so that it is destroyed first.
  ~store_worker();
  store_worker(const store_worker&) = delete;
  store_worker& operator=(const store_worker&) = delete;

  // Queues `user` for the next store sequence (add_users_to_store, with every registration
  // queued before it and after it that the batch bounds allow, in arrival order), and
  // resumes the caller on the caller's executor with its outcome, or rethrows its failure
  // there. The caller's thread is free meanwhile.
  boost::asio::awaitable<store_outcome> add_user(user_record user);

  // For tests. The same for any job: `job` runs alone on the helper thread, between store
  // sequences, in the order of the calls. A job that throws ends only itself: the
  // exception reaches its caller and the next job runs.
  boost::asio::awaitable<store_outcome> run(std::function<store_outcome()> job);

 private:
  // Hands a caller its end, from any thread.
  using completion = std::function<void(std::exception_ptr, store_outcome)>;
  struct registration {
    user_record user;
    completion done;
  };

  // Suspends the caller until `start`, given the caller's completion, has it called.
  boost::asio::awaitable<store_outcome> wait_for(std::function<void(completion)> start);
  // On the helper thread: one store sequence for the registrations at the head of the queue.
  void run_batch();

  std::mutex mutex_;
  std::deque<registration> queue_;  // guarded by mutex_
  bool batch_due_ = false;          // guarded by mutex_: a run_batch is posted and not yet started
  boost::asio::thread_pool thread_{1};
};

// The process's worker, made on first use and never destroyed, so that a registration still
// waiting when the process ends cannot outlive it.
store_worker& process_store_worker();

}  // namespace ruelle::store
