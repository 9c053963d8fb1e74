#include "src/net/listener.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "src/console/console_format.h"
#include "src/console/report_pacer.h"

namespace ruelle::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

tcp::acceptor bind_listener(asio::io_context& io, const asio::ip::address& address, std::uint16_t port,
                            bool share_port) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && share_port)
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    throw std::system_error(ec, "Cannot listen on " + host + ":" + std::to_string(port));
  }
  return acceptor;
}

descriptor_budget descriptor_budget_now() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {1 << 20, 64};
  const int soft = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
  return {soft, std::min(64, soft / 4)};
}

namespace {

// Connections closed for each one accepted into the reserve: one for its socket, one for
// the file its request may open (a waiting connection holds one descriptor).
constexpr std::size_t room_for_one = 2;
// Room made at a time when accept finds no descriptor left: enough that the backlog of
// a flood moves on, few enough that a burst costs the other clients little.
constexpr std::size_t room_when_none_left = 16;

bool no_descriptor_left(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Moves an accepted socket to the lower descriptor number `to`, just set free. The socket
// leaves the event loop's epoll set first (release), as a descriptor that shares its
// socket would otherwise keep it there under the old number. False, with the socket
// closed, when it cannot be moved.
bool move_down(tcp::socket& socket, int to) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec || to < 0 || to >= socket.native_handle()) return !ec;
  const int from = socket.release(ec);
  if (ec) return false;
  const bool moved = ::dup3(from, to, O_CLOEXEC) == to;
  ::close(from);
  if (moved) socket.assign(local.protocol(), to, ec);
  return moved && !ec;
}

// What the accept loop keeps from one connection to the next: each connection is
// accepted into `next` and moved out of it, so that no socket is made per connection
// (making one looks its service up under a lock); and the counts of the reports it paces.
struct accept_loop {
  tcp::acceptor& acceptor;
  std::shared_ptr<const session_context> context;
  descriptor_budget budget;
  tcp::socket next;
  console::report_pacer accept_pacer;
  console::report_pacer room_pacer;
  std::uint64_t closed[4] = {};  // since the last report of room made, by reclaim_group
  std::uint64_t refused = 0;

  // Makes room for `wanted` connections: what was set free.
  room_made make_room(std::size_t wanted) {
    const room_made made = context->connections.make_room(wanted);
    for (std::size_t group = 0; group < 4; ++group) closed[group] += made.closed[group];
    return made;
  }
  void report_room() {
    if (!room_pacer.on_failure(console::report_pacer::clock::now())) return;
    context->out.report(console::room_message(closed, refused), nullptr);
    std::fill(std::begin(closed), std::end(closed), 0);
    refused = 0;
  }
  void report_accept_failure(const boost::system::error_code& ec) {
    const auto unreported = accept_pacer.on_failure(console::report_pacer::clock::now());
    if (unreported) context->out.report(console::accept_failure_message(ec.message(), *unreported), nullptr);
  }
};

// Each accept is one pending operation with a plain handler, which starts the next:
// cheaper than resuming a coroutine for every connection.
void accept_next(std::shared_ptr<accept_loop> loop);

// After a failed accept, waits a moment before the next (the failure, such as running out
// of file descriptors with nothing to close, usually lasts a while).
void pause_then_accept(std::shared_ptr<accept_loop> loop) {
  auto pause = std::make_shared<asio::steady_timer>(loop->acceptor.get_executor(), std::chrono::milliseconds(100));
  pause->async_wait([loop = std::move(loop), pause](const boost::system::error_code&) mutable {
    if (loop->acceptor.is_open()) accept_next(std::move(loop));
  });
}

void accept_next(std::shared_ptr<accept_loop> loop) {
  accept_loop& here = *loop;
  here.acceptor.async_accept(here.next, [loop = std::move(loop)](const boost::system::error_code& ec) mutable {
    if (!loop->acceptor.is_open()) {
      // Stopped: a connection the kernel had handed over before the stop is served as
      // one accepted before it; dropping it would reset a client that did nothing wrong
      // (and that a socket held across a restart would otherwise have kept).
      if (!ec && loop->next.is_open()) start_session(std::move(loop->next), loop->context);
      return;
    }
    if (ec) {
      if (no_descriptor_left(ec) && loop->make_room(room_when_none_left).total() > 0) {
        loop->report_room();
        accept_next(std::move(loop));
        return;
      }
      loop->report_accept_failure(ec);
      pause_then_accept(std::move(loop));
      return;
    }
    // The kernel gives the lowest free descriptor: one at the reserve means that all
    // below it are taken. A connection there is served when others can make room for it
    // and for the file its request may open, and takes the lowest number they leave, so
    // that the reserve stays free.
    if (loop->budget.touches_reserve(loop->next.native_handle())) {
      const room_made made = loop->make_room(room_for_one);
      if (made.total() == 0 || !move_down(loop->next, made.lowest_descriptor)) {
        boost::system::error_code ignored;
        loop->next.close(ignored);
        ++loop->refused;
      }
      loop->report_room();
      if (!loop->next.is_open()) {
        accept_next(std::move(loop));
        return;
      }
    }
    start_session(std::move(loop->next), loop->context);
    accept_next(std::move(loop));
  });
}

}  // namespace

void accept_connections(tcp::acceptor& acceptor, const chain::handler& chain, console::console& out,
                        session_limits limits, connection_set& connections) {
  const auto* loop_executor = acceptor.get_executor().target<asio::io_context::executor_type>();
  if (loop_executor == nullptr) throw std::invalid_argument("The acceptor must run on an io_context");
  auto context =
      std::make_shared<const session_context>(session_context{chain, out, limits, connections, *loop_executor});
  auto loop = std::make_shared<accept_loop>(accept_loop{
      acceptor, std::move(context), descriptor_budget_now(), tcp::socket(acceptor.get_executor()), {}, {}});
  accept_next(std::move(loop));
}

}  // namespace ruelle::net
