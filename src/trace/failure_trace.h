// The stack trace a failure carries, drawn as the console's stack block.
//
// Every C++ throw in the process records the stack where it happened (see
// stack_capture.h), so any exception - ours, libstdc++'s, Boost's, nlohmann-json's - has
// a trace. A failure that crosses a co_await - handed back in a handler's outcome, or
// stored by Asio as an exception_ptr and rethrown without a new throw - keeps the trace
// of its throw; note_async_resume adds the stretch of execution that resumed with it,
// which the block shows after an asynchronous gap line.
#pragma once

#include <exception>
#include <string>

namespace ruelle::trace {

// The folded stack block of the failure: frames, one a line, each line ending with a
// newline; asynchronous gap lines between segments; empty when no frame is known (a
// null failure, one never thrown, such as std::make_exception_ptr's, or one whose
// record was overwritten). Never throws: should drawing fail, the block is empty.
std::string stack_block_of(const std::exception_ptr& failure);

// Adds the caller's current stack as a new segment of the failure's trace. Call it in
// the coroutine that receives a failure coming out of a co_await, before
// stack_block_of:
//
//   outcome result = co_await inner(req);
//   if (result.failed()) {
//     note_async_resume(result.fault().exception);
//     write_entry(..., stack_block_of(result.fault().exception));
//     co_return result;  // the same exception object, so the trace travels on with it
//   }
//
// Also in a co_spawn completion handler that receives the exception_ptr. Calling it
// twice from the same place adds nothing; a failure keeps its throw segment and its
// latest resumptions (see max_segments_per_failure). Never throws.
void note_async_resume(const std::exception_ptr& failure) noexcept;

}  // namespace ruelle::trace
