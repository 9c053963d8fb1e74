// Sending a file region with sendfile(2), as far as the socket takes it now.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "src/http/response.h"

namespace ruelle::net {

enum class file_send { done, socket_full, client_gone };

// Sends as much of the region (`offset`, `left` bytes) of the file `fd` as `socket` takes
// now, moving `offset` and `left` on. Throws std::runtime_error "The file <path> ended
// before its announced length", or std::system_error "Cannot send the file <path>", when
// the file cannot be read to the end.
file_send send_file_now(int socket, int fd, off_t& offset, std::uint64_t& left, const std::string& path);

// The rest of a file answer, once its head has left: the open file, its name for failure
// texts, and the region still to send.
struct file_tail {
  http::file_handle file;
  std::string path;
  off_t offset = 0;
  std::uint64_t left = 0;
};

}  // namespace ruelle::net
