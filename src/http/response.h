// Responses, and the rules that apply when one is built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/http/file_handle.h"
#include "src/http/header_list.h"

namespace ruelle::http {

// A region of a file. The bytes are sent from `opened`, the descriptor of the file the
// response was decided on; `path` names it in failure texts. A body without a
// descriptor cannot be sent: its writing fails.
struct file_body {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  file_handle opened;
};

// A body produced piece by piece; returns nullopt at its end.
using stream_body = std::function<std::optional<std::string>()>;

// A text body (UTF-8) or a list of bytes.
struct text_body {
  std::string text;
};
struct bytes_body {
  std::string bytes;
};

using body = std::variant<std::monostate, text_body, bytes_body, file_body, stream_body>;

class response {
 public:
  // Builds a response, adjusting the headers as the build rules say (charset of a
  // non-ASCII text, Content-Length). Header names may be given in any case; they are
  // kept lower-cased. Throws std::invalid_argument "Invalid status code: N." for N < 100.
  response(int status, header_list headers = {}, body b = {});

  int status() const noexcept { return status_; }
  const header_list& headers() const noexcept { return headers_; }
  // All values of `name` (lower case) joined with ",", or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  body& content() noexcept { return body_; }
  const body& content() const noexcept { return body_; }

 private:
  int status_;
  header_list headers_;
  body body_;
};

// Status 500, Content-Type "text/plain", body "Internal Server Error".
response internal_error_response();

}  // namespace ruelle::http
