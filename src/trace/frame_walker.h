// Reading the current stack as raw return addresses, on the throw path.
//
// A capture walks the saved frame pointers wherever the unwinder has shown that this finds
// the same frames, and runs the unwinder otherwise (see frame_walker.cpp). It never
// allocates and never throws, so it may run inside __cxa_throw; its memory is fixed.
// Safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ruelle::trace {

// At most this many frames are kept per capture (the innermost ones).
inline constexpr std::size_t max_frames_per_segment = 64;

using frame_array = std::array<std::uintptr_t, max_frames_per_segment>;

// Writes the return addresses of the calling thread's stack into `frames`, innermost
// first, and returns their number (at most frames.size()). Left out: capture_stack's own
// frame and the `own_frames` frames just above it, those of the caller and of whatever
// called it on the way here, so that the trace starts where the caller wants it to.
// REQUIRES: the `own_frames` functions above it are never inlined, so the count is exact.
std::uint32_t capture_stack(frame_array& frames, std::size_t own_frames) noexcept;

// For tests. The number of captures so far that walked the frame pointers instead of
// running the unwinder: the two ways must give the same addresses.
std::size_t frame_pointer_walk_count();

}  // namespace ruelle::trace
