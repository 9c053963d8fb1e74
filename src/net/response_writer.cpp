#include "src/net/response_writer.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "src/chain/handler.h"
#include "src/console/console_format.h"
#include "src/http/date_cache.h"
#include "src/http/wire.h"
#include "src/net/file_send.h"
#include "src/parse/per_thread.h"

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A file region of at most this many bytes is read into the thread's room and sent in the
// same write as the head: for a small body, one copy and one segment cost less than
// sendfile's set-up and a second write.
constexpr std::uint64_t inline_body_limit = 4 * 1024;

// The head being written, and the small file read to go out with it. Both are written
// and handed to the socket with no wait in between, so one room serves every writer of
// the thread; what a full socket leaves of them is copied (send_rest) before the writer
// waits. The body has a room of its own, so that reading it neither grows nor zero-fills
// the head's.
struct write_room {
  std::string head;
  std::array<char, inline_body_limit> body;
  write_room() { head.reserve(512); }  // a usual head at once, rather than growing it line by line
};

write_room& thread_room() { return parse::per_thread<write_room>(); }

// True when `data` lies in the thread's room, which the next writer overwrites.
bool in_thread_room(asio::const_buffer data) {
  const write_room& room = thread_room();
  const char* at = static_cast<const char*>(data.data());
  const std::less<const char*> before;  // a total order, also across unrelated buffers
  const auto within = [&](const char* begin, std::size_t size) {
    return !before(at, begin) && !before(begin + size, at);
  };
  return data.size() > 0 &&
         (within(room.head.data(), room.head.size()) || within(room.body.data(), room.body.size()));
}

// Sends what the socket takes now, without waiting, and moves `first` and `second` past
// it. `extra_flags` go to sendmsg(2) (MSG_MORE holds the bytes back for what follows).
// False when the connection failed.
bool send_now(int socket, asio::const_buffer& first, asio::const_buffer& second, int extra_flags) {
  iovec parts[2] = {{const_cast<void*>(first.data()), first.size()},
                    {const_cast<void*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = second.size() > 0 ? 2 : 1;
  const ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL | extra_flags);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  const auto n = static_cast<std::size_t>(sent);
  second += n > first.size() ? n - first.size() : 0;
  first += n;
  return true;
}

// Reads the file region `f` into `room` with pread(2): its bytes, or nullopt when the
// file gives fewer bytes than the region holds or cannot be read: sendfile then meets the
// same end and reports it as it would. REQUIRES: f.length <= inline_body_limit.
std::optional<asio::const_buffer> read_file_region(std::array<char, inline_body_limit>& room,
                                                   const http::file_body& f) {
  std::size_t done = 0;
  while (done < f.length) {
    const ssize_t n =
        ::pread(f.opened.get(), room.data() + done, f.length - done, static_cast<off_t>(f.offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  return asio::buffer(room.data(), done);
}

// The body that goes out in the head's write: none for HEAD, a text or bytes as they are,
// a small file read into `room`; nullopt for a body sent after the head (a larger file, a
// file that could not be read whole, a stream).
std::optional<asio::const_buffer> body_in_memory(const http::body& b, bool is_head,
                                                 std::array<char, inline_body_limit>& room) {
  if (is_head || std::holds_alternative<std::monostate>(b)) return asio::const_buffer();
  if (const auto* t = std::get_if<http::text_body>(&b)) return asio::buffer(t->text);
  if (const auto* by = std::get_if<http::bytes_body>(&b)) return asio::buffer(by->bytes);
  if (const auto* f = std::get_if<http::file_body>(&b); f && f->opened && f->length <= inline_body_limit)
    return read_file_region(room, *f);
  return std::nullopt;
}

}  // namespace

// Writes all of `data` (a piece of a stream) before the deadline; false when the
// connection failed. One sendmsg that does not wait usually sends it whole; only what it
// leaves goes through the event loop.
asio::awaitable<bool> response_writer::send(asio::const_buffer data) {
  asio::const_buffer none;
  if (!send_now(conn_.socket.native_handle(), data, none, 0)) co_return false;
  if (data.size() == 0) co_return true;
  co_return co_await send_rest(data, none);
}

// Writes what `send_now` left, through the event loop, before the deadline. What is left
// of a head, or of a small file read with it, is copied first: they lie in the thread's
// room, which the thread's other writers fill while this one waits.
asio::awaitable<bool> response_writer::send_rest(asio::const_buffer first, asio::const_buffer second) {
  if (in_thread_room(first) || in_thread_room(second)) {
    rest_.assign(static_cast<const char*>(first.data()), first.size());
    rest_.append(static_cast<const char*>(second.data()), second.size());
    first = asio::buffer(rest_);
    second = {};
  }
  const connection_set::socket_step step(conn_, connection_state::sending, io_timeout_);
  const std::array<asio::const_buffer, 2> data{first, second};
  auto [ec, n] = co_await asio::async_write(conn_.socket, data, tuple_awaitable);
  co_return !ec;
}

// Sends what is left of the file region (offset_, left_): what the socket takes now,
// then more each time it has room again. Throws when the file cannot be read to the end;
// returns false when the client is gone.
asio::awaitable<bool> response_writer::send_file_rest(const http::file_body& f) {
  for (;;) {
    switch (send_file_now(conn_.socket.native_handle(), f.opened.get(), offset_, left_, f.path)) {
      case file_send::done:
        co_return true;
      case file_send::client_gone:
        co_return false;
      case file_send::socket_full:
        break;
    }
    const connection_set::socket_step step(conn_, connection_state::sending, io_timeout_);
    auto [ec] = co_await conn_.socket.async_wait(tcp::socket::wait_write, tuple_awaitable);
    if (ec) co_return false;
  }
}

asio::awaitable<bool> response_writer::write(http::response& res, const request_facts& facts) {
  if (const std::optional<bool> sent = start(res, facts)) co_return *sent;
  co_return co_await finish(res);
}

std::optional<bool> response_writer::start(http::response& res, const request_facts& facts) {
  chunked_ = needs_chunked(res);
  http::head_options options;
  options.version = facts.version;
  options.chunked = chunked_;
  options.date = http::current_http_date();
  options.connection = facts.keep_alive ? (facts.version == 10 ? http::connection_header::keep_alive
                                                               : http::connection_header::none)
                                        : http::connection_header::close;
  write_room& room = thread_room();
  std::string& head = room.head;
  head.clear();
  write_head(head, res, options);

  // Most answers are sent whole at once, without a wait: only what the socket leaves is
  // awaited, in finish().
  const int socket = conn_.socket.native_handle();
  auto& b = res.content();
  first_ = asio::buffer(head);
  const std::optional<asio::const_buffer> in_memory = body_in_memory(b, facts.is_head, room.body);
  buffers_only_ = in_memory.has_value();
  second_ = in_memory.value_or(asio::const_buffer());
  if (buffers_only_) {
    if (!send_now(socket, first_, second_, 0)) return false;
    if (first_.size() + second_.size() == 0) return true;
    return std::nullopt;
  }
  auto* f = std::get_if<http::file_body>(&b);
  if (!f) return std::nullopt;  // a stream is sent by finish(), its head first
  try {
    if (!f->opened) throw std::logic_error("No open file to send " + f->path);
    // The kernel holds the head back for the file's first bytes (MSG_MORE), so that a
    // small file leaves in the same packet as its head.
    if (!send_now(socket, first_, second_, MSG_MORE)) return false;
    offset_ = static_cast<off_t>(f->offset);
    left_ = f->length;
    if (first_.size() > 0) return std::nullopt;
    switch (send_file_now(socket, f->opened.get(), offset_, left_, f->path)) {
      case file_send::done:
        return true;
      case file_send::client_gone:
        return false;
      case file_send::socket_full:
        return std::nullopt;
    }
  } catch (...) {
    return report_failure();
  }
  return std::nullopt;
}

std::optional<file_tail> response_writer::take_file_tail(http::response& res) {
  auto* f = std::get_if<http::file_body>(&res.content());
  if (buffers_only_ || f == nullptr || first_.size() > 0 || left_ == 0) return std::nullopt;
  return file_tail{std::move(f->opened), std::move(f->path), offset_, left_};
}

asio::awaitable<bool> response_writer::finish(http::response& res) {
  if (buffers_only_) co_return co_await send_rest(first_, second_);
  try {
    if (auto* f = std::get_if<http::file_body>(&res.content())) {
      if (first_.size() > 0 && !co_await send_rest(first_, second_)) co_return false;
      co_return co_await send_file_rest(*f);
    }
    co_return co_await send_stream(std::get<http::stream_body>(res.content()));
  } catch (...) {
    co_return report_failure();
  }
}

// Sends the head start() wrote, then the stream's pieces, chunked as start() decided.
asio::awaitable<bool> response_writer::send_stream(http::stream_body& next) {
  if (!co_await send(first_)) co_return false;
  std::string frame;
  for (;;) {
    auto piece = next();
    std::string data = piece ? std::move(*piece) : std::string();
    frame.clear();
    if (chunked_) {
      http::append_chunk(frame, data);
      if (!piece) frame += http::last_chunk();
    } else {
      frame = std::move(data);
    }
    if (!frame.empty() && !co_await send(asio::buffer(frame))) co_return false;
    if (!piece) co_return true;
  }
}

// Reports the failure being handled as an asynchronous error; the connection cannot go on.
bool response_writer::report_failure() {
  out_.report(console::asynchronous_failure_message(chain::failure_text(std::current_exception())),
              std::current_exception());
  return false;
}

asio::awaitable<void> response_writer::linger_close() {
  boost::system::error_code ignored;
  conn_.socket.shutdown(tcp::socket::shutdown_send, ignored);
  const connection_set::socket_step step(conn_, connection_state::closing, std::chrono::seconds(2));
  std::size_t budget = 1 << 20;
  std::array<char, 4096> sink;
  while (budget > 0) {
    auto [ec, n] = co_await conn_.socket.async_read_some(asio::buffer(sink), tuple_awaitable);
    if (ec) break;
    budget -= std::min(budget, n);
  }
  conn_.close();
}

}  // namespace ruelle::net
