/*
 * Checks how the server decides whether to serve on a socket it was handed at start-up. The
 * decision, choose_passed_listener, works on a count and on plain facts about each descriptor, so
 * its tests need no sockets. describe_descriptor gathers those facts, and is tested on real
 * descriptors from the kernel.
 */
#include "src/net/passed_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruelle::net {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A listening TCP socket as systemd passes it, at the first passed descriptor.
constexpr passed_descriptor listening_v4{
    .fd = 3, .is_socket = true, .family = AF_INET, .type = SOCK_STREAM, .listening = true};

// Changes the family alone, so a refusal of the result can only be due to the family.
passed_descriptor with_family(int family) {
  passed_descriptor d = listening_v4;
  d.family = family;
  return d;
}

TEST(choose_passed_listener, nothing_passed_binds_from_the_environment) {
  // No sockets passed is not an error: nullopt tells the caller to bind an address itself.
  EXPECT_EQ(choose_passed_listener(0, {}), std::nullopt);
}

TEST(choose_passed_listener, one_listening_tcp_socket_is_served) {
  for (const passed_descriptor& d : {listening_v4, with_family(AF_INET6)}) {
    const std::vector<passed_descriptor> passed{d};
    // The result is the descriptor's number, 3, not its index in the list.
    EXPECT_EQ(choose_passed_listener(1, passed), 3) << "family " << d.family;
  }
}

TEST(choose_passed_listener, anything_else_stops_start_up) {
  struct unfit_case {
    passed_descriptor descriptor;
    const char* want;
  };
  // The rows also fix which reason is named first. The datagram and raw sockets are not listening
  // either, but the type is reported; the sequenced-packet one is listening, so only its type can
  // refuse it. Families and types without a known name appear as numbers.
  const unfit_case cases[] = {
      {{.fd = 3}, "not a socket"},
      {with_family(AF_UNIX), "an AF_UNIX socket"},
      {with_family(AF_NETLINK), "an AF_NETLINK socket"},
      {with_family(12345), "a socket of family 12345"},
      {{.fd = 3, .is_socket = true, .family = AF_INET, .type = SOCK_DGRAM}, "a datagram socket"},
      {{.fd = 3, .is_socket = true, .family = AF_INET6, .type = SOCK_SEQPACKET, .listening = true},
       "a sequenced-packet socket"},
      {{.fd = 3, .is_socket = true, .family = AF_INET, .type = SOCK_RAW}, "a raw socket"},
      {{.fd = 3, .is_socket = true, .family = AF_INET, .type = 99}, "a socket of type 99"},
      {{.fd = 3, .is_socket = true, .family = AF_INET6, .type = SOCK_STREAM}, "not listening"},
  };
  for (const unfit_case& c : cases) {
    const std::vector<passed_descriptor> passed{c.descriptor};
    EXPECT_THAT([&] { choose_passed_listener(1, passed); },
                ThrowsMessage<std::runtime_error>(
                    StrEq(std::string("Passed descriptor 3 is not a listening TCP socket: ") + c.want)))
        << c.want;
  }
}

TEST(choose_passed_listener, more_than_one_stops_start_up_even_when_each_would_do) {
  for (int count : {2, 3}) {
    // The entries are identical and each would pass alone, so the count is the only ground for
    // refusal.
    const std::vector<passed_descriptor> passed(count, listening_v4);
    EXPECT_THAT([&] { choose_passed_listener(count, passed); },
                ThrowsMessage<std::runtime_error>(
                    StrEq(std::to_string(count) + " sockets passed (LISTEN_FDS): ruelle serves exactly one")))
        << count;
  }
}

TEST(choose_passed_listener, unreadable_variables_stop_start_up) {
  // A negative count is an errno value with its sign turned, and the message gives the system's
  // text for it: -EINVAL becomes "Invalid argument".
  EXPECT_THAT(
      [] { choose_passed_listener(-EINVAL, {}); },
      ThrowsMessage<std::runtime_error>(StrEq("Cannot use the passed sockets (LISTEN_FDS): Invalid argument")));
}

// The facts the edge reads, from real descriptors of each kind.
TEST(describe_descriptor, reads_what_the_kernel_says) {
  struct socket_case {
    int family;
    int type;
    bool listen;
    const char* name;
  };
  const socket_case cases[] = {
      {AF_INET, SOCK_STREAM, true, "listening TCP"},   {AF_INET6, SOCK_STREAM, true, "listening TCP over IPv6"},
      {AF_INET, SOCK_STREAM, false, "unbound TCP"},    {AF_INET, SOCK_DGRAM, false, "UDP"},
      {AF_UNIX, SOCK_STREAM, true, "listening local"},
  };
  for (const socket_case& c : cases) {
    // The IPv6 case needs a host whose kernel supports IPv6; elsewhere this call fails and the
    // assertion ends the test.
    const int fd = ::socket(c.family, c.type, 0);
    ASSERT_GE(fd, 0) << c.name;
    // A TCP socket can listen unbound, as the kernel then picks a port, but a local socket must
    // have an address first.
    if (c.listen) {
      if (c.family == AF_UNIX) {
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};  // autobind: an abstract name
        // The length covers the family alone, which is what asks Linux to choose a name. With the
        // full size, the zero bytes of sun_path would themselves be the name.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0) << c.name;
      }
      ASSERT_EQ(::listen(fd, 1), 0) << c.name;
    }
    const passed_descriptor d = describe_descriptor(fd);
    EXPECT_TRUE(d.is_socket) << c.name;
    EXPECT_EQ(d.family, c.family) << c.name;
    EXPECT_EQ(d.type, c.type) << c.name;
    EXPECT_EQ(d.listening, c.listen) << c.name;
    ::close(fd);
  }
  // A pipe end is open and valid but no socket, so the answer can't come from a bad descriptor.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(describe_descriptor(pipe_ends[0]).is_socket);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace ruelle::net
