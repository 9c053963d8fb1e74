#include "src/net/connection_waits.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

#include "src/chain/handler.h"
#include "src/console/console_format.h"
#include "src/net/session.h"

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Ends a connection that waits without a session.
void end(const std::shared_ptr<connection>& conn, const session_context& context) {
  conn->close();
  context.connections.remove(*conn);
}

// Starts the receive that waits for the next request's header, or the rest of one that
// arrives in pieces.
void start_receive(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  const auto room = conn->buffer.size() == 0 ? conn->idle_read_room() : conn->header_read_room();
  auto& socket = conn->socket;
  socket.async_receive(room, [conn = std::move(conn), context = std::move(context)](
                                 const boost::system::error_code& ec, std::size_t n) mutable {
    conn->buffer.commit(n);
    if (ec) {
      end(conn, *context);
    } else if (conn->header_may_be_whole(context->limits.header_limit)) {
      serve_in_session(std::move(conn), std::move(context));
    } else {
      context->connections.header_in_pieces(*conn);
      start_receive(std::move(conn), std::move(context));
    }
  });
}

}  // namespace

// The receive reads into the buffer, rather than waiting for readiness, because asio
// registers a socket again with epoll (epoll_ctl) for each readiness wait, and queues a
// receive without that. Asio tries a receive at once when it starts; when the answer has
// just left, a client that waits for each answer has sent nothing yet, and a receive that
// finds nothing is a system call for nothing, made again once the socket is readable. So
// while other connections are open, the receive for a next request starts once the event
// loop has run what it had ready (posted): under load the next request has arrived by
// then, and the receive tried at once reads it. With this connection alone there is
// nothing to run first, and the post would cost the loop one more poll for events instead.
void wait_for_request(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  if (conn->buffer.size() != 0 || context->connections.size() <= 1) {
    start_receive(std::move(conn), std::move(context));
    return;
  }
  // Posted through the event loop's own executor: the socket's, type-erased, costs some
  // hundreds of instructions more per request to post through.
  const auto loop = context->loop;
  asio::post(loop, [conn = std::move(conn), context = std::move(context)]() mutable {
    start_receive(std::move(conn), std::move(context));
  });
}

void send_file_tail(std::shared_ptr<connection> conn, file_tail tail, bool keep_alive,
                    std::shared_ptr<const session_context> context) {
  context->connections.begin_step(*conn, connection_state::sending, context->limits.io_timeout);
  auto& socket = conn->socket;
  socket.async_wait(
      tcp::socket::wait_write, [conn = std::move(conn), tail = std::move(tail), keep_alive,
                                context = std::move(context)](const boost::system::error_code& ec) mutable {
        connection_set& connections = context->connections;
        connections.end_step(*conn);
        file_send sent = file_send::client_gone;
        if (!ec) {
          try {
            sent = send_file_now(conn->socket.native_handle(), tail.file.get(), tail.offset, tail.left, tail.path);
          } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            context->out.report(console::asynchronous_failure_message(chain::failure_text(failure)), failure);
          }
        }
        if (sent == file_send::socket_full) {
          send_file_tail(std::move(conn), std::move(tail), keep_alive, std::move(context));
          return;
        }
        tail.file = http::file_handle();
        if (sent != file_send::done || !keep_alive || connections.stopping()) {
          end(conn, *context);
          return;
        }
        await_next_request(std::move(conn), std::move(context));
      });
}

void await_next_request(std::shared_ptr<connection> conn, std::shared_ptr<const session_context> context) {
  context->connections.await_request(*conn, context->limits.header_timeout);
  if (conn->buffer.size() != 0)  // a request sent before the answer was taken
    serve_in_session(std::move(conn), std::move(context));
  else
    wait_for_request(std::move(conn), std::move(context));
}

}  // namespace ruelle::net
