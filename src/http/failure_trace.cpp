#include "src/http/failure_trace.h"

#include "src/http/stack_block.h"
#include "src/http/stack_capture.h"
#include "src/http/stack_symbols.h"

namespace ruelle::http {

std::string stack_block_of(const std::exception_ptr& failure) {
  // Called while a failure is being reported: a failure of its own must not replace it.
  try {
    stack_trace trace;
    for (const raw_segment& segment : raw_trace_of(failure)) trace.push_back(symbolise(segment));
    return format_stack_block(trace);
  } catch (...) {
    return {};
  }
}

void note_async_resume(const std::exception_ptr& failure) noexcept {
  try {
    note_resumed_stack(failure);
  } catch (...) {
    // Only the copy of the captured frames can fail; the trace then has one segment less.
  }
}

void prepare_stack_blocks() noexcept {
  try {
    // One byte in, as if returning into it, so the address lies inside the function.
    const auto here = reinterpret_cast<std::uintptr_t>(&prepare_stack_blocks) + 1;
    symbolise(std::span(&here, 1));
  } catch (...) {
    // The first failure will try again.
  }
}

}  // namespace ruelle::http
