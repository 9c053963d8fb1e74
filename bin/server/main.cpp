// The server's entry point: assembles the handling chain, binds the listener and
// serves until SIGTERM or SIGINT stops it.
#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

#include "bin/server/register_handler.h"
#include "src/chain/cascade.h"
#include "src/chain/logging_step.h"
#include "src/chain/router.h"
#include "src/console/console.h"
#include "src/console/console_format.h"
#include "src/net/graceful_stop.h"
#include "src/net/listen_address.h"
#include "src/net/listener.h"
#include "src/net/passed_socket.h"
#include "src/net/port.h"
#include "src/net/port_sharing.h"
#include "src/static/static_handler.h"
#include "src/store/store_worker.h"

namespace {

using namespace ruelle;

// The static file handler for "../www", or for "www" when that fails for any reason.
// A failure for "www" ends start-up.
static_site::static_handler create_site_handler() {
  try {
    return static_site::static_handler::create("../www", "index.html");
  } catch (const std::exception&) {
    return static_site::static_handler::create("www", "index.html");
  }
}

// Raises the soft limit of open descriptors to the hard one, so that the server holds as
// many connections as the system allows it, whatever the shell that started it set.
// Where the hard limit is unlimited, the kernel's own ceiling (fs.nr_open) is the limit.
void use_every_descriptor_allowed() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0 || limit.rlim_max != RLIM_INFINITY) return;
  std::ifstream ceiling("/proc/sys/fs/nr_open");
  if (ceiling >> limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The listener that PORT, LISTEN_ADDRESS and REUSE_PORT name, bound by the server itself.
boost::asio::ip::tcp::acceptor bind_listener_from_environment(boost::asio::io_context& io) {
  const char* port_text = std::getenv("PORT");
  const std::uint16_t port = net::parse_port(port_text ? port_text : "8123");
  const char* address_text = std::getenv("LISTEN_ADDRESS");
  const auto address =
      net::parse_listen_address(address_text ? std::optional<std::string_view>(address_text) : std::nullopt);
  const char* sharing_text = std::getenv("REUSE_PORT");
  const bool share_port =
      net::parse_port_sharing(sharing_text ? std::optional<std::string_view>(sharing_text) : std::nullopt);
  return net::bind_listener(io, address, port, share_port);
}

int serve() {
  use_every_descriptor_allowed();
  // A client that leaves while a file is sent must fail that send, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor does a hangup end it (a terminal that closes, or `kill -HUP` sent for a reload):
  // nothing in the server changes after start-up, so there is nothing to reload, and an
  // exit would not be restarted by a supervisor that restarts on failure only.
  std::signal(SIGHUP, SIG_IGN);
  console::console& out = console::process_console();
  // A store sequence holds buffers as large as the store. Past 1 MiB, glibc's allocator
  // would raise its mapping threshold to each freed buffer's size (up to 32 MiB) and keep
  // later buffers in its heap, where a copy of the store's size can stay between sequences
  // and add up with the next; at a fixed threshold they are mapped and given back each time.
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // The sign-up route, under the name it is known by: users are added through the
  // process's store worker, and the store's failures reported on the console.
  store_fault_report store_faults(out);
  const chain::handler _registerHandler = registration_handler(store::process_store_worker(), store_faults);
  auto routes = chain::route_table({{"POST", "/htbin/register.py", _registerHandler}});
  auto site = create_site_handler();
  chain::handler files = [site = std::move(site)](const http::request& req) -> chain::pending {
    return chain::outcome(site(req));
  };
  const chain::handler chain = chain::logging_step(chain::cascade({routes, files}, {404, 405}), out);

  // One thread runs the event loop and alone makes, touches and closes sockets and
  // timers; the store's worker thread only posts completions to it. So the loop's queue
  // keeps its lock, and the locks taken on every socket operation and readiness, and on
  // registering and dropping each socket, are left out.
  constexpr unsigned queue_locked_only =
      BOOST_ASIO_CONCURRENCY_HINT_ID | BOOST_ASIO_CONCURRENCY_HINT_LOCKING_SCHEDULER;
  boost::asio::io_context io(static_cast<int>(queue_locked_only));
  // A socket passed by systemd (socket activation) is served in place of PORT,
  // LISTEN_ADDRESS and REUSE_PORT, which are then not read.
  auto passed = net::take_passed_listener(io);
  auto acceptor = passed ? std::move(*passed) : bind_listener_from_environment(io);
  net::connection_set connections;
  const net::graceful_stop stopper(io, acceptor, connections, out);
  net::accept_connections(acceptor, chain, out, net::session_limits{}, connections);
  out.entry("Server listening on port " + std::to_string(acceptor.local_endpoint().port()));
  out.flush();
  out.attach(io.get_executor());
  for (;;) {
    try {
      io.run();
      // The stop is done. A console that does not take what it still holds is left to
      // the end of the process, which ends its writer thread.
      out.finish(std::chrono::steady_clock::now() + net::stop_console_time);
      return 0;
    } catch (const std::exception& e) {
      // Anything that escapes per-request handling is reported and serving goes on.
      out.report(console::asynchronous_failure_message(e.what()), std::current_exception());
    }
  }
}

}  // namespace

int main() {
  try {
    return serve();
  } catch (const std::exception& e) {
    std::cerr << "ruelle: cannot start: " << e.what() << std::endl;
    return 1;
  }
}
