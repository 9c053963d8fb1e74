/*
 * Keeps one connection's deadline, read storage and closing.
 */
#include "src/http/connection.h"

#include <algorithm>

#include "src/http/connection_set.h"

namespace ruelle::http {

void connection::arm(clock::duration limit) {
  if (hurried) limit = std::min<clock::duration>(limit, hurried_limit);
  deadline = clock::now() + limit;
  set->watch(*deadline);
}

boost::beast::flat_buffer::mutable_buffers_type connection::idle_read_room() {
  // The empty buffer frees its storage here, and prepare then allocates afresh.
  if (buffer.capacity() > idle_buffer_size) buffer.shrink_to_fit();
  return buffer.prepare(idle_buffer_size);
}

void connection::close() {
  // Errors are dropped: shutdown fails when the peer has already gone.
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace ruelle::http
