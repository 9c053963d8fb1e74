/*
 * Turns the descriptor systemd may have handed to this process into a ready acceptor.
 * take_passed_listener obtains the count, gathers the facts of each descriptor with
 * describe_descriptor and lets choose_passed_listener judge them. That judgement works on the
 * gathered facts alone and makes no socket call itself. A refusal leaves as an exception before an
 * acceptor takes the descriptor over.
 */
#include "src/net/passed_socket.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruelle::net {

namespace {

std::string family_phrase(int family) {
  switch (family) {
    case AF_UNIX:
      return "an AF_UNIX socket";
    case AF_NETLINK:
      return "an AF_NETLINK socket";
    case AF_PACKET:
      return "an AF_PACKET socket";
    case AF_VSOCK:
      return "an AF_VSOCK socket";
    default:
      return "a socket of family " + std::to_string(family);
  }
}

std::string type_name(int type) {
  switch (type) {
    case SOCK_DGRAM:
      return "a datagram socket";
    case SOCK_SEQPACKET:
      return "a sequenced-packet socket";
    case SOCK_RAW:
      return "a raw socket";
    default:
      return "a socket of type " + std::to_string(type);
  }
}

// Why `d` cannot be the listener, or an empty text when it can.
std::string unfit_because(const passed_descriptor& d) {
  // The order matters: a non-socket has no facts beyond this one, and an AF_UNIX stream that
  // listens must be refused by its family.
  if (!d.is_socket) return "not a socket";
  if (d.family != AF_INET && d.family != AF_INET6) return family_phrase(d.family);
  if (d.type != SOCK_STREAM) return type_name(d.type);
  if (!d.listening) return "not listening";
  return {};
}

// An option that cannot be read counts as 0, which matches neither IP family nor SOCK_STREAM and
// means not listening, so a failed query ends in refusal.
int socket_option(int fd, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, option, &value, &size) == 0 ? value : 0;
}

}  // namespace

std::optional<int> choose_passed_listener(int count, std::span<const passed_descriptor> passed) {
  // A count of -EINVAL, for instance, is negated back to EINVAL for strerror.
  if (count < 0)
    throw std::runtime_error("Cannot use the passed sockets (LISTEN_FDS): " + std::string(std::strerror(-count)));
  if (count == 0) return std::nullopt;
  if (count > 1)
    throw std::runtime_error(std::to_string(count) + " sockets passed (LISTEN_FDS): ruelle serves exactly one");
  const passed_descriptor& only = passed.front();
  const std::string reason = unfit_because(only);
  if (!reason.empty())
    throw std::runtime_error("Passed descriptor " + std::to_string(only.fd) +
                             " is not a listening TCP socket: " + reason);
  return only.fd;
}

passed_descriptor describe_descriptor(int fd) {
  passed_descriptor d{.fd = fd};
  // A negative result is an error, such as a closed descriptor, and counts as no socket; type 0
  // and listening -1 leave both unchecked here.
  d.is_socket = sd_is_socket(fd, AF_UNSPEC, 0, -1) > 0;
  if (!d.is_socket) return d;
  d.family = socket_option(fd, SO_DOMAIN);
  d.type = socket_option(fd, SO_TYPE);
  d.listening = socket_option(fd, SO_ACCEPTCONN) != 0;
  return d;
}

std::optional<boost::asio::ip::tcp::acceptor> take_passed_listener(boost::asio::io_context& io) {
  // sd_listen_fds also marks the passed descriptors close-on-exec.
  const int count = sd_listen_fds(1);
  std::vector<passed_descriptor> passed;
  // A negative count would become a huge size, so it reserves nothing; the loop below then runs
  // zero times and choose_passed_listener throws.
  passed.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) passed.push_back(describe_descriptor(SD_LISTEN_FDS_START + i));
  const auto fd = choose_passed_listener(count, passed);
  if (!fd) return std::nullopt;
  const auto protocol =
      passed.front().family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
  return boost::asio::ip::tcp::acceptor(io, protocol, *fd);
}

}  // namespace ruelle::net
