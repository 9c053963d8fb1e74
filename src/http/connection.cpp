#include "src/http/connection.h"

#include <algorithm>

namespace ruelle::http {

void connection::arm(clock::duration limit) {
  if (hurried) limit = std::min<clock::duration>(limit, hurried_limit);
  deadline = clock::now() + limit;
  if (!timer_set_ || timer.expiry() > *deadline) set_timer(*deadline);
}

boost::beast::flat_buffer::mutable_buffers_type connection::idle_read_room() {
  if (buffer.capacity() > idle_buffer_size) buffer.shrink_to_fit();
  return buffer.prepare(idle_buffer_size);
}

void connection::close() {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  timer.cancel();
  timer_set_ = false;
}

// A plain handler rather than a coroutine: a waiting connection then costs one small
// pending operation. A wait cancelled by a new expiry or by close() does nothing.
void connection::set_timer(clock::time_point at) {
  timer.expires_at(at);
  timer_set_ = true;
  timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->timer_woke();
  });
}

void connection::timer_woke() {
  timer_set_ = false;
  if (!socket.is_open() || !deadline) return;
  if (*deadline <= clock::now()) {
    close();
    return;
  }
  set_timer(*deadline);
}

}  // namespace ruelle::http
