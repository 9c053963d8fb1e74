#include "src/http/console.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>

#include "src/http/console_format.h"
#include "src/trace/failure_trace.h"

namespace ruelle::http {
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

// Past this much pending output the buffer is written at once.
constexpr std::size_t flush_threshold = 64 * 1024;

}  // namespace

void console::attach(boost::asio::io_context::executor_type executor) { executor_ = executor; }

void console::entry(std::string_view text) {
  entry_with([text](std::string& buffer) { buffer += text; });
}

void console::raw_entry(std::string_view text) {
  buffer_ += text;
  schedule();
}

void console::report(std::string_view message, const std::exception_ptr& failure) {
  errors_ += error_report(to_local_time(std::chrono::system_clock::now()), message, trace::stack_block_of(failure));
  schedule();
}

void console::flush() {
  write_all(STDOUT_FILENO, buffer_);
  buffer_.clear();
  write_all(STDERR_FILENO, errors_);
  errors_.clear();
}

void console::schedule() {
  if (!executor_ || buffer_.size() + errors_.size() >= flush_threshold) {
    flush();
    return;
  }
  if (scheduled_) return;
  scheduled_ = true;
  boost::asio::post(*executor_, [this] {
    scheduled_ = false;
    flush();
  });
}

console& process_console() {
  static console instance;
  return instance;
}

}  // namespace ruelle::http
