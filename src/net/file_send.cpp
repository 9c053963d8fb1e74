/*
 * Pushes a file region into a socket until it is sent, the socket is full or the client is gone,
 * leaving the position where a later call resumes.
 */
#include "src/net/file_send.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ruelle::net {

file_send send_file_now(int socket, int fd, off_t& offset, std::uint64_t& left, const std::string& path) {
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30));
    const ssize_t n = ::sendfile(socket, fd, &offset, chunk);
    if (n > 0) {
      // Only `left` is reduced here, because sendfile has already advanced `offset` itself.
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) throw std::runtime_error("The file " + path + " ended before its announced length");
    if (errno == EINTR) continue;
    // `offset` and `left` still count what earlier rounds sent.
    if (errno == EAGAIN) return file_send::socket_full;
    if (errno == EPIPE || errno == ECONNRESET) return file_send::client_gone;
    throw std::system_error(errno, std::generic_category(), "Cannot send the file " + path);
  }
  return file_send::done;
}

}  // namespace ruelle::net
