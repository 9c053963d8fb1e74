#include "src/http/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

namespace ruelle::http {

void connection::arm(clock::duration limit) {
  if (hurried) limit = std::min<clock::duration>(limit, hurried_limit);
  deadline = clock::now() + limit;
  if (timer.expiry() > *deadline) timer.expires_at(*deadline);
}

void connection::close() {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  timer.cancel();
}

boost::asio::awaitable<void> watchdog(std::shared_ptr<connection> conn) {
  while (conn->socket.is_open()) {
    const auto now = connection::clock::now();
    if (conn->deadline && *conn->deadline <= now) {
      conn->close();
      co_return;
    }
    conn->timer.expires_at(conn->deadline.value_or(now + conn->recheck));
    co_await conn->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace ruelle::http
