// Turning captured return addresses into named frames.
//
// Symbolisation reads the debug information of the executable and its shared objects
// (libbacktrace, the backend Boost.Stacktrace uses here) the first time it can, and
// keeps the frames of every address it has named in a bounded cache, so that drawing the
// same trace again costs little. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "src/trace/stack_block.h"

namespace ruelle::trace {

// Addresses whose frames the cache holds at most; when full it starts afresh.
inline constexpr std::size_t symbol_cache_capacity = 4096;

// The frames of one segment of return addresses (innermost first), innermost first. An
// address where calls were inlined gives several frames: the inlined functions, then the
// function they were inlined into. A frame with a source file is named after it, with its
// line; one without is named after its shared object; an address that belongs to no
// loaded object becomes an unparsed frame.
// When the debug information cannot be read now (no file descriptor left, typically),
// the frames are named from the symbol tables alone, are not cached, and `*complete`
// (when given) is set to false; a later call reads the debug information again.
stack_segment symbolise(std::span<const std::uintptr_t> return_addresses, bool* complete = nullptr);

// For benchmarks. Empties the cache, for their cold runs.
void clear_symbol_cache();

}  // namespace ruelle::trace
