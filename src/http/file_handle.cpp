#include "src/http/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

namespace ruelle::http {

// The copy shares the original's file offset, and a failed fcntl gives -1, an empty handle.
file_handle::file_handle(const file_handle& other) noexcept
    : fd_(other.fd_ >= 0 ? ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0) : -1) {}

void file_handle::close_descriptor() noexcept { ::close(fd_); }

}  // namespace ruelle::http
