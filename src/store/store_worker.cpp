#include "src/store/store_worker.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

namespace ruelle::store {

namespace asio = boost::asio;

store_worker::store_worker() = default;

store_worker::~store_worker() { thread_.join(); }

// Not a coroutine itself: GCC 12 may destroy a temporary twice when it is made inside a
// co_await expression, so the job is built here and handed over as run()'s parameter.
asio::awaitable<store_outcome> store_worker::add_user(User user) {
  return run([user = std::move(user)] { return add_user_to_store(user); });
}

asio::awaitable<store_outcome> store_worker::run(std::function<store_outcome()> job) {
  auto initiate = [this, job = std::move(job)](auto handler) mutable {
    // The caller's event loop must not run out of work while its job is away.
    auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(thread_, [job = std::move(job), handler = std::move(handler),
                         caller = std::move(caller)]() mutable {
      std::exception_ptr failure;
      store_outcome outcome{};
      try {
        outcome = job();
      } catch (...) {
        failure = std::current_exception();
      }
      auto executor = caller.get_executor();
      asio::post(executor, [handler = std::move(handler), failure, outcome]() mutable {
        std::move(handler)(failure, outcome);
      });
      caller.reset();
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, store_outcome)>(
      std::move(initiate), asio::use_awaitable);
}

store_worker& process_store_worker() {
  static store_worker* const worker = new store_worker;
  return *worker;
}

}  // namespace ruelle::store
