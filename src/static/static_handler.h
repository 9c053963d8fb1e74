// The static file handler: answers a request from the files under the site root.
#pragma once

#include <string>

#include "src/http/request.h"
#include "src/http/response.h"

namespace ruelle::static_site {

class static_handler {
 public:
  // Checks that `path` is a directory (a link to one counts), else throws std::runtime_error
  // 'A directory corresponding to fileSystemPath "<path>" could not be found'; then resolves
  // it to its real path, the site root for the handler's life (filesystem errors propagate).
  static static_handler create(const std::string& path, std::string default_document);

  // Answers any method alike (only HEAD drops the body):
  //  - the file response (file_response.h) for a regular file, or for a directory's default
  //    document when that exists and is not a directory;
  //  - 301 with `location` (redirect_location) when the file is a directory's default
  //    document and the request path does not end with "/";
  //  - 404 "Not Found" (text body, no headers) when nothing is found, when the found file's
  //    real path is not strictly below the site root, or when a segment holds NUL.
  // The file is opened once, beneath the root (open_site_file), and sent from that
  // descriptor. Throws when the file response fails, and open_failure when its bytes are
  // to be sent but the file could not be opened for reading (no right to read it, no
  // descriptor left); with no descriptor left, also when its real path or status cannot
  // be queried. Synchronous: every file system query blocks the calling thread. The
  // candidate path is built in the request's scratch room.
  http::response operator()(const http::request& request) const;

  const std::string& root() const noexcept { return root_; }

 private:
  static_handler(std::string root, std::string default_document)
      : root_(std::move(root)), default_document_(std::move(default_document)) {}

  std::string root_;
  std::string default_document_;
};

}  // namespace ruelle::static_site
