// The console: standard output (start message, request log lines, error entries) and
// standard error (error reports).
//
// Until attached to an event loop, every entry is written at once. Once attached, the
// event loop never writes: it appends entries to a batch for each stream (no system call,
// lock or allocation per entry) and hands both batches to one writer thread, which writes
// standard output's and then standard error's with blocking writes. The first entry after
// a quiet spell is handed over once the event loop has run what it had queued; later ones
// wait for hand_over_interval to pass since the hand-over before (or for 64 KiB), so that
// a busy server wakes the writer a hundred times a second rather than once a request. So
// every entry reaches its file or pipe promptly (within hand_over_interval) and in order,
// an error entry comes out before its report, and each entry and report is written whole,
// as long as the console takes output.
//
// A console that does not (a pipe nobody reads, a stopped terminal) blocks the writer
// only. What it may hold unwritten is bounded, per stream (backlog_limit); an entry that
// would pass the bound is lost whole and counted, and so is every later one until the
// writer has written everything it held. Then one line tells how many were lost
// ("[LOST] ...", console_format.h) and entries are kept again (console_outbox.h).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/console/console_outbox.h"

namespace ruelle::console {

class console {
 public:
  // Past this much batched output the batches are handed over at once.
  static constexpr std::size_t hand_over_threshold = 64 * 1024;
  // The least time between two hand-overs, but for a full batch.
  static constexpr std::chrono::milliseconds hand_over_interval{10};
  // The most bytes of one stream that the console holds unwritten: 16 times the largest
  // entry a request can make (its header is at most 64 KiB), some 12,000 request log
  // lines, while two streams' worth stays small beside the server's few megabytes.
  static constexpr std::size_t backlog_limit = 1024 * 1024;

  console();
  // finish(), with a second's wait.
  ~console();
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // Starts the writer thread; from now on the event loop behind `executor` writes nothing
  // itself. Every call below but finish() is then made on that loop's thread (or once it
  // no longer runs).
  void attach(const boost::asio::io_context::executor_type& executor);

  // Writes one line: the text and a newline.
  void entry(std::string_view text);
  // Writes one line that write(buffer) appends to the console's buffer, and a newline:
  // a line made for the console alone needs no string of its own.
  template <class Write>
  void entry_with(Write&& write) {
    out_.add([&](std::string& buffer) {
      write(buffer);
      buffer.push_back('\n');
    });
    schedule();
  }
  // Writes a whole entry that already carries its prefix and final newline.
  void raw_entry(std::string_view text);
  // Writes one error report to standard error.
  void report(std::string_view message, const std::exception_ptr& failure);
  // A request whose handling failed: its error entry on standard output, then its error
  // report ("Error thrown by handler.") on standard error, both with the failure's one
  // stack block (console_format.h has their forms).
  void failed_request(const local_time& start, std::chrono::microseconds handling, std::string_view method,
                      std::string_view path_and_query, std::string_view failure_text,
                      const std::exception_ptr& failure);

  // Hands what is batched to the writer (not attached: writes it). Never waits.
  void flush();
  // Hands what is batched to the writer and waits until it has written everything,
  // the lost notes of any gap included, or until `deadline`. Returns whether everything
  // was written. Not attached: writes what is batched, and returns true.
  bool drain(std::chrono::steady_clock::time_point deadline);
  // drain(deadline), then ends the writer thread: it is joined when everything was
  // written; otherwise (it is blocked in a write that the console does not take) it is
  // left to the end of the process, with what it uses. The console is then no longer
  // attached. Returns drain's result. Call it with the event loop stopped.
  bool finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct writer;
  void schedule();
  // Moves both batches to the writer (attached) or writes them (not attached).
  void hand_over();

  console_outbox out_;
  console_outbox err_;
  // The event loop's own executor type: posting the flush goes through no type erasure.
  std::optional<boost::asio::io_context::executor_type> executor_;
  bool scheduled_ = false;
  // Holds a hand-over back until hand_over_interval has passed since the last one.
  std::optional<boost::asio::steady_timer> pace_;
  std::chrono::steady_clock::time_point last_hand_over_;
  // The writer thread's state; shared with it, so that a writer left blocked at the end
  // outlives the console safely.
  std::shared_ptr<writer> writer_;
  // Not attached: the texts written at once, kept for their storage.
  std::string direct_out_;
  std::string direct_err_;
};

// The process's console, made on first use and never destroyed, so that a writer thread
// left blocked at the end of the process cannot outlive it.
console& process_console();

}  // namespace ruelle::console
