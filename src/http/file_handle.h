// The one owner of an open file descriptor, for the responses that send a file and for the
// store's file access alike.
#pragma once

#include <utility>

namespace ruelle::http {

// An open file descriptor, closed with its owner. Moving a handle hands the descriptor
// on; copying one duplicates it (the copy holds none when the system has no descriptor
// left). A handle made empty, moved from, or released holds none.
class file_handle {
 public:
  file_handle() noexcept = default;
  explicit file_handle(int fd) noexcept : fd_(fd) {}
  file_handle(file_handle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  file_handle(const file_handle& other) noexcept;
  file_handle& operator=(file_handle other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  // Inline, as a handle is moved several times on its way to the socket and only the
  // last owner has a descriptor to close.
  ~file_handle() {
    if (fd_ >= 0) close_descriptor();
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it: the handle then holds none.
  // The store closes its files itself, since close(2) may be the first to report a failed
  // write.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  void close_descriptor() noexcept;

  int fd_ = -1;
};

}  // namespace ruelle::http
