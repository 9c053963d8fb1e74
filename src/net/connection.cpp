#include "src/net/connection.h"

#include <algorithm>
#include <string_view>

namespace ruelle::net {

read_buffer::mutable_buffers_type connection::idle_read_room() {
  if (buffer.capacity() > idle_buffer_size) buffer.shrink_to_fit();
  header_searched_ = 0;
  return buffer.prepare(idle_buffer_size);
}

read_buffer::mutable_buffers_type connection::header_read_room() {
  // The room left in the storage the buffer has, while it is worth a receive: a header
  // in small pieces then stays in the inline storage, with no allocation.
  constexpr std::size_t worth_a_receive = 128;
  const std::size_t room = buffer.capacity() - buffer.size();
  return buffer.prepare(room >= worth_a_receive ? room : idle_buffer_size);
}

bool connection::header_may_be_whole(std::size_t header_limit) noexcept {
  const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
  // The end may straddle the pieces: search again the last three bytes searched.
  const std::size_t from = header_searched_ > 3 ? header_searched_ - 3 : 0;
  if (held.find("\r\n\r\n", from) != std::string_view::npos) {
    header_searched_ = from;  // so that the next call finds it again
    return true;
  }
  header_searched_ = held.size();
  return held.size() >= header_limit;
}

void connection::send_promptly() {
  if (sends_promptly_) return;
  sends_promptly_ = true;
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

// Closing the descriptor ends the connection as a shutdown would (the peer gets what was
// sent, then the end), without the system call a shutdown costs first.
void connection::close() {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace ruelle::net
