#include "src/net/connection.h"

#include <algorithm>

namespace ruelle::http {

void connection::arm(clock::duration limit) {
  if (hurried) limit = std::min<clock::duration>(limit, hurried_limit);
  deadline = set->watch(limit);
}

void connection::await_header(clock::duration header_timeout) {
  if (waiting_for_request) return;
  waiting_for_request = true;
  arm(header_timeout);
}

void connection::header_arrived() {
  deadline.reset();
  waiting_for_request = false;
  fresh = false;
}

read_buffer::mutable_buffers_type connection::idle_read_room() {
  if (buffer.capacity() > idle_buffer_size) buffer.shrink_to_fit();
  return buffer.prepare(idle_buffer_size);
}

void connection::send_promptly() {
  if (sends_promptly) return;
  sends_promptly = true;
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

// Closing the descriptor ends the connection as a shutdown would (the peer gets what was
// sent, then the end), without the system call a shutdown costs first.
void connection::close() {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace ruelle::http
