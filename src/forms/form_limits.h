// The most that the form reader takes from one multipart/form-data body. Without them a
// single request could make the server hold any amount of memory, or put any amount of
// data into the user store. A body past one of them fails with form_too_large
// (src/forms/multipart_parser.h).
#pragma once

#include <cstddef>

namespace ruelle::forms {

struct form_limits {
  // A form field's content, in bytes as sent (before any decoding). Far above any real
  // name, e-mail address, password or date.
  std::size_t value_bytes = 4096;
  // A part's header block, in bytes as sent: from the byte after the delimiter's line to
  // the LF of the empty line that ends the block, both included. As large as a request
  // header may be.
  std::size_t header_block_bytes = 64 * 1024;
  // Parts in the body, whether they are form fields or not.
  std::size_t parts = 64;
};

}  // namespace ruelle::forms
