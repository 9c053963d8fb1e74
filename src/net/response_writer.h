// Writing Responses on one client connection: the head, then the body as text, bytes,
// a file region (sendfile) or a stream (chunked).
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/console/console.h"
#include "src/http/response.h"
#include "src/net/connection_set.h"
#include "src/net/file_send.h"

namespace ruelle::net {

// What the writer needs to know of the request it answers.
struct request_facts {
  unsigned version = 11;
  bool keep_alive = false;  // false: the head says "connection: close"
  bool is_head = false;
};

class response_writer {
 public:
  // Every socket operation must make progress within `io_timeout`.
  // REQUIRES: the connection's socket is non-blocking: sends are tried at once.
  response_writer(connection& conn, connection::clock::duration io_timeout, console::console& out)
      : conn_(conn), io_timeout_(io_timeout), out_(out) {}

  // Writes the response. Returns false when the connection cannot go on: the client is
  // gone, or the body failed part-way (a file that ends early or cannot be read, a stream
  // that throws), which is reported to the console as an asynchronous error.
  boost::asio::awaitable<bool> write(http::response& res, const request_facts& facts);

  // write() in two steps, so that a response that leaves at once costs no coroutine:
  // start() sends what the socket takes now (the head and, but for a stream, the body)
  // and returns write()'s result when nothing is left to send, nullopt when finish()
  // must send the rest. REQUIRES of finish(): start() returned nullopt for `res`, and no
  // other writer of the thread has started a response since (they share the head's
  // buffer, kept per thread: parse/per_thread.h).
  std::optional<bool> start(http::response& res, const request_facts& facts);
  boost::asio::awaitable<bool> finish(http::response& res);
  // When all start() left of `res` is the rest of its file region (the head was sent
  // whole): that rest, the file taken from `res`, for a sender that needs no coroutine
  // (send_file_tail); finish() must not be called then. nullopt otherwise.
  std::optional<file_tail> take_file_tail(http::response& res);

  // After a response that left part of the request unread: stops sending and reads (and
  // drops) what the client still sends, for up to 2 seconds and 1 MiB, so that the
  // response is not lost to a reset; then closes the connection.
  boost::asio::awaitable<void> linger_close();

 private:
  boost::asio::awaitable<bool> send(boost::asio::const_buffer data);
  boost::asio::awaitable<bool> send_rest(boost::asio::const_buffer first, boost::asio::const_buffer second);
  boost::asio::awaitable<bool> send_file_rest(const http::file_body& f);
  boost::asio::awaitable<bool> send_stream(http::stream_body& next);
  bool report_failure();

  connection& conn_;
  connection::clock::duration io_timeout_;
  console::console& out_;
  // What a full socket left of the head (whose buffer the thread's writers share),
  // kept while the writer waits.
  std::string rest_;
  // What start() left for finish(): the head and the body in memory not yet sent (first,
  // second), or where the file region goes on; for a stream, its chunking.
  boost::asio::const_buffer first_, second_;
  off_t offset_ = 0;
  std::uint64_t left_ = 0;
  bool buffers_only_ = false;  // no file or stream left to send, only the buffers
  bool chunked_ = false;
};

}  // namespace ruelle::net
