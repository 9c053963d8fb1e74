// The console: standard output (start message, request log lines, error entries) and
// standard error (error reports). Both are buffered and flushed, standard output first,
// when the event loop has run what it had queued, so every line reaches its file or
// pipe promptly, an error entry comes out before its report, and each entry and report
// is written whole.
#pragma once

#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace ruelle::http {

class console {
 public:
  // Until attached to an event loop, every write is flushed at once.
  void attach(boost::asio::io_context::executor_type executor);

  // Writes one line: the text and a newline.
  void entry(std::string_view text);
  // Writes one line that write(buffer) appends to the console's buffer, and a newline:
  // a line made for the console alone needs no string of its own.
  template <class Write>
  void entry_with(Write&& write) {
    write(buffer_);
    buffer_.push_back('\n');
    schedule();
  }
  // Writes a whole entry that already carries its prefix and final newline.
  void raw_entry(std::string_view text);
  // Writes one error report to standard error.
  void report(std::string_view message, const std::exception_ptr& failure);
  void flush();

 private:
  void schedule();
  // The event loop's own executor type: posting the flush goes through no type erasure.
  std::optional<boost::asio::io_context::executor_type> executor_;
  std::string buffer_;
  std::string errors_;
  bool scheduled_ = false;
};

// The process's console.
console& process_console();

}  // namespace ruelle::http
