// The listening socket that systemd passes a socket-activated service (the LISTEN_PID and
// LISTEN_FDS protocol of sd_listen_fds(3)), which takes the place of the one the server
// binds itself from PORT, LISTEN_ADDRESS and REUSE_PORT.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <span>

namespace ruelle::net {

// What the server needs to know of one passed descriptor.
struct passed_descriptor {
  int fd = -1;
  bool is_socket = false;  // false: a file, a pipe, a closed descriptor...
  int family = 0;          // SO_DOMAIN: AF_INET, AF_INET6, AF_UNIX...
  int type = 0;            // SO_TYPE: SOCK_STREAM, SOCK_DGRAM...
  bool listening = false;  // SO_ACCEPTCONN
};

// Decides from what sd_listen_fds returned (`count`: the number of passed descriptors, 0
// when none was passed, or a negative errno when LISTEN_FDS or LISTEN_PID cannot be read)
// and the facts of each passed descriptor (`passed`, one per descriptor, in order).
// Gives nullopt when nothing was passed: the server binds its own listener. Gives the
// descriptor when exactly one was passed and it is a listening TCP socket (a stream
// socket of family AF_INET or AF_INET6). Otherwise throws std::runtime_error, whose text
// the server prints after "ruelle: cannot start: ":
//   "Cannot use the passed sockets (LISTEN_FDS): <strerror(-count)>"
//   "<count> sockets passed (LISTEN_FDS): ruelle serves exactly one"
//   "Passed descriptor <fd> is not a listening TCP socket: <what it is>"
// where <what it is> is "not a socket"; "an AF_UNIX socket" for any family but the two of
// IP ("a socket of family <number>" for one without a name here); "a datagram socket" for
// any type but a stream ("a socket of type <number>" likewise); or "not listening".
// REQUIRES: passed.size() == count when count > 0.
std::optional<int> choose_passed_listener(int count, std::span<const passed_descriptor> passed);

// The facts of descriptor `fd`, from sd_is_socket(3) and getsockopt(2).
passed_descriptor describe_descriptor(int fd);

// The acceptor on the socket systemd passed this process, or nullopt when none was passed
// (the LISTEN_* variables are unset, or name another process). The variables are removed
// from the environment either way, so that no child takes them for its own. Throws as
// choose_passed_listener; the acceptor owns the descriptor from then on.
std::optional<boost::asio::ip::tcp::acceptor> take_passed_listener(boost::asio::io_context& io);

}  // namespace ruelle::net
