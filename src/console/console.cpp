#include "src/console/console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "src/console/console_format.h"
#include "src/trace/failure_trace.h"

namespace ruelle::console {
namespace {

// Writes all of text to fd; a console that cannot be written to loses the text
// rather than stopping the server.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The writer gives back the storage of a batch past this size once it is written, so that
// the buffers a long stall filled do not stay that large.
constexpr std::size_t kept_capacity = 256 * 1024;

void written(std::string& text) {
  if (text.capacity() > kept_capacity)
    std::string().swap(text);
  else
    text.clear();
}

local_time now() { return to_local_time(std::chrono::system_clock::now()); }

}  // namespace

// What the event loop and the writer thread share; everything is guarded by `mutex`.
struct console::writer {
  std::mutex mutex;
  std::condition_variable work;      // the writer waits for something to write, or the end
  std::condition_variable progress;  // drain waits for the writer to hold nothing
  std::string pending_out;           // handed over, not yet taken by the writer
  std::string pending_err;
  std::size_t writing_out = 0;  // taken by the writer, being written
  std::size_t writing_err = 0;
  // A stream is losing entries until the writer holds nothing: then the event loop is
  // woken to end the gap with its lost note, also when no entry comes to do it.
  bool losing = false;
  std::function<void()> wake;  // posts a hand-over on the event loop; empty once finished
  bool stopping = false;       // write what is pending, then end
  std::thread thread;

  bool idle() const { return pending_out.empty() && pending_err.empty() && writing_out == 0 && writing_err == 0; }

  // The writer thread. Standard output's text of a batch is written before standard
  // error's, and batches in the order they were handed over.
  static void run(const std::shared_ptr<writer>& self) {
    // Named for top -H, ps -L and perf (15 characters at most).
    pthread_setname_np(pthread_self(), "ruelle-console");
    writer& w = *self;
    std::string out;
    std::string err;
    std::unique_lock lock(w.mutex);
    for (;;) {
      w.work.wait(lock, [&] { return !w.pending_out.empty() || !w.pending_err.empty() || w.stopping; });
      if (w.pending_out.empty() && w.pending_err.empty()) break;  // stopping, and all written
      out.swap(w.pending_out);
      err.swap(w.pending_err);
      w.writing_out = out.size();
      w.writing_err = err.size();
      lock.unlock();
      write_all(STDOUT_FILENO, out);
      write_all(STDERR_FILENO, err);
      written(out);
      written(err);
      lock.lock();
      w.writing_out = 0;
      w.writing_err = 0;
      if (w.idle()) w.progress.notify_all();
      // Under the lock: once finish() has cleared it, the event loop may be gone.
      if (w.losing && w.wake) {
        w.losing = false;
        w.wake();
      }
    }
  }
};

console::console() : out_(console_stream::output, backlog_limit), err_(console_stream::error, backlog_limit) {}

console::~console() { finish(std::chrono::steady_clock::now() + std::chrono::seconds(1)); }

void console::attach(const boost::asio::io_context::executor_type& executor) {
  hand_over();  // what came before is written now
  executor_ = executor;
  pace_.emplace(executor);
  auto w = std::make_shared<writer>();
  w->wake = [this, executor] { boost::asio::post(executor, [this] { hand_over(); }); };
  // The writer takes no signal: they are the event loop's (graceful_stop.h), and one
  // arriving here would only break into a write.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  w->thread = std::thread(&writer::run, w);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  writer_ = std::move(w);
}

void console::entry(std::string_view text) {
  entry_with([text](std::string& buffer) { buffer += text; });
}

void console::raw_entry(std::string_view text) {
  out_.add([text](std::string& buffer) { buffer += text; });
  schedule();
}

void console::report(std::string_view message, const std::exception_ptr& failure) {
  err_.add([&](std::string& buffer) { buffer += error_report(now(), message, trace::stack_block_of(failure)); });
  schedule();
}

void console::failed_request(const local_time& start, std::chrono::microseconds handling, std::string_view method,
                             std::string_view path_and_query, std::string_view failure_text,
                             const std::exception_ptr& failure) {
  const std::string block = trace::stack_block_of(failure);
  raw_entry(error_entry(start, handling, method, path_and_query, failure_text, block));
  const std::string message = handler_failure_message(method, path_and_query, failure_text);
  err_.add([&](std::string& buffer) { buffer += error_report(now(), message, block); });
  schedule();
}

void console::flush() { hand_over(); }

void console::schedule() {
  if (!executor_ || out_.size() + err_.size() >= hand_over_threshold) {
    hand_over();
    return;
  }
  if (scheduled_) return;
  scheduled_ = true;
  const auto due = last_hand_over_ + hand_over_interval;
  if (std::chrono::steady_clock::now() >= due) {
    boost::asio::post(*executor_, [this] {
      scheduled_ = false;
      hand_over();
    });
    return;
  }
  pace_->expires_at(due);
  pace_->async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    scheduled_ = false;
    hand_over();
  });
}

void console::hand_over() {
  last_hand_over_ = std::chrono::steady_clock::now();
  if (!writer_) {
    out_.hand_over(direct_out_, 0, now);
    err_.hand_over(direct_err_, 0, now);
    write_all(STDOUT_FILENO, direct_out_);
    write_all(STDERR_FILENO, direct_err_);
    direct_out_.clear();
    direct_err_.clear();
    return;
  }
  writer& w = *writer_;
  bool any;
  {
    std::lock_guard lock(w.mutex);
    any = out_.hand_over(w.pending_out, w.writing_out, now);
    any = err_.hand_over(w.pending_err, w.writing_err, now) || any;
    w.losing = out_.lost() > 0 || err_.lost() > 0;
  }
  if (any) w.work.notify_one();
}

bool console::drain(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    hand_over();
    if (!writer_) return true;
    writer& w = *writer_;
    std::unique_lock lock(w.mutex);
    if (!w.progress.wait_until(lock, deadline, [&] { return w.idle(); })) return false;
    // Everything handed over is written; a gap still open ends with the next hand-over.
    if (out_.lost() == 0 && err_.lost() == 0) return true;
  }
}

bool console::finish(std::chrono::steady_clock::time_point deadline) {
  if (!writer_) {
    hand_over();
    return true;
  }
  const bool all = drain(deadline);
  {
    std::lock_guard lock(writer_->mutex);
    writer_->stopping = true;
    writer_->wake = nullptr;
  }
  writer_->work.notify_one();
  if (all)
    writer_->thread.join();  // it holds nothing: it ends at once
  else
    writer_->thread.detach();  // blocked in a write: the end of the process ends it
  writer_.reset();
  pace_.reset();
  executor_.reset();
  scheduled_ = false;
  return all;
}

console& process_console() {
  static console* const instance = new console;
  return *instance;
}

}  // namespace ruelle::console
