// The stack trace a failure carries, drawn as the console's stack block.
#pragma once

#include <exception>
#include <string>

namespace ruelle::http {

// The folded stack block of the failure: frames, one a line, each line ending with a
// newline; asynchronous gap lines between segments; empty when no frame is known.
std::string stack_block_of(const std::exception_ptr& failure);

}  // namespace ruelle::http
