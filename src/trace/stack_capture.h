// Capture of the stack where each failure is raised, kept beside the exception object.
//
// This file defines `__cxa_throw` (and `__cxa_free_exception`), so every C++ throw in the
// process - from our code, libstdc++, Boost or any other library - passes through it
// before the runtime's own. It stores only the raw return addresses (cheap), keyed by
// the address of the thrown object, in a fixed table; the entry is cleared when the
// runtime frees the object, and the oldest entry is overwritten when the table is full.
// Nothing here allocates on the throw path, and memory use is fixed. A stack is read by
// walking its frame pointers wherever the unwinder has shown that this finds the same
// frames, and by the unwinder otherwise (see stack_capture.cpp).
//
// Under AddressSanitizer, whose runtime also defines `__cxa_throw`, ours runs first,
// tells the sanitizer that the stack is being unwound (what its own hook does), and
// then hands on to the next definition in the lookup order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace ruelle::trace {

// At most this many frames are kept per segment (the innermost ones), and at most this
// many segments per failure: the one where it was raised, then the latest resumptions.
inline constexpr std::size_t max_frames_per_segment = 64;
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

// The number of captures so far that walked the frame pointers instead of running the
// unwinder (for tests: the two ways must give the same addresses).
std::size_t frame_pointer_walk_count();

// The number of failures whose traces the table holds now (for tests: it returns to its
// former value once the exceptions are gone).
std::size_t traced_failure_count();

}  // namespace ruelle::trace
