// Writing Responses on one client connection: the head, then the body as text, bytes,
// a file region (sendfile) or a stream (chunked, gzip for clients that take it).
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/http/connection.h"
#include "src/http/console.h"
#include "src/http/response.h"

namespace ruelle::http {

// What the writer needs to know of the request it answers.
struct request_facts {
  unsigned version = 11;
  bool keep_alive = false;  // false: the head says "connection: close"
  bool is_head = false;
  std::optional<std::string_view> accept_encoding;  // valid while the response is written
};

class response_writer {
 public:
  // Every socket operation must make progress within `io_timeout`.
  // REQUIRES: the connection's socket is non-blocking: sends are tried at once.
  response_writer(connection& conn, connection::clock::duration io_timeout, console& out)
      : conn_(conn), io_timeout_(io_timeout), out_(out) {}

  // Writes the response. Returns false when the connection cannot go on: the client is
  // gone, or the body failed part-way (a file that ends early or cannot be read, a stream
  // that throws), which is reported to the console as an asynchronous error.
  boost::asio::awaitable<bool> write(response& res, const request_facts& facts);

  // After a response that left part of the request unread: stops sending and reads (and
  // drops) what the client still sends, for up to 2 seconds and 1 MiB, so that the
  // response is not lost to a reset; then closes the connection.
  boost::asio::awaitable<void> linger_close();

 private:
  boost::asio::awaitable<bool> send(boost::asio::const_buffer data);
  boost::asio::awaitable<bool> send_rest(boost::asio::const_buffer first, boost::asio::const_buffer second);
  boost::asio::awaitable<bool> send_file_rest(int fd, const file_body& f, off_t offset, std::uint64_t left);

  connection& conn_;
  connection::clock::duration io_timeout_;
  console& out_;
  // What a full socket left of the head (whose buffer the thread's writers share),
  // kept while the writer waits.
  std::string rest_;
};

}  // namespace ruelle::http
