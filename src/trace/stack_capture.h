// The stacks where failures were raised, kept beside the exception objects: the trace
// table.
//
// Every C++ throw in the process - from our code, libstdc++, Boost or any other library -
// passes through the throw hook (throw_hook.cpp, which defines `__cxa_throw` and
// `__cxa_free_exception`) before the runtime's own. The hook records the raw return
// addresses of the stack (cheap; see frame_walker.h) in a fixed table, keyed by the
// address of the thrown object; the entry is cleared when the runtime frees the object,
// and the oldest entry is overwritten when the table is full. Nothing here allocates on
// the throw path, and memory use is fixed. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "src/trace/frame_walker.h"

namespace ruelle::trace {

// At most max_frames_per_segment frames are kept per segment (the innermost ones), and at
// most this many segments per failure: the one where it was raised, then the latest
// resumptions.
inline constexpr std::size_t max_segments_per_failure = 4;
// Failures whose traces are held at the same time; beyond that, the oldest is lost.
inline constexpr std::size_t traced_failure_slots = 256;

// Return addresses of one segment, innermost first.
using raw_segment = std::vector<std::uintptr_t>;

// The segments recorded for `failure`, innermost first: the stack at its throw, then one
// per note_resumed_stack. Empty when the failure is null, was never thrown through
// `__cxa_throw` (e.g. std::make_exception_ptr) or its entry was overwritten.
std::vector<raw_segment> raw_trace_of(const std::exception_ptr& failure);

// Appends the stack of the caller of note_resumed_stack as a new outermost segment of
// `failure`'s trace. Does nothing for a failure without a trace, or when the segment is
// the same as the last one. When the failure already has max_segments_per_failure
// segments, the oldest resumption segment is dropped (the throw segment always stays).
void note_resumed_stack(const std::exception_ptr& failure);

// For tests. The number of failures whose traces the table holds now, which returns to
// its former value once the exceptions are gone.
std::size_t traced_failure_count();

// For the throw hook only. Records the stack as the trace of the thrown `object`,
// replacing any trace it had; the stack starts at the function that threw.
// REQUIRES: called directly from __cxa_throw (the two innermost frames, this function's
// and the hook's, are left out).
void record_throw(const void* object) noexcept;

// For the throw hook only: drops the trace of `object`, which the runtime is freeing.
void forget_trace(const void* object) noexcept;

}  // namespace ruelle::trace
