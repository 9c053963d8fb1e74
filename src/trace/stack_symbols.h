// Turning captured return addresses into named frames.
//
// The names come from the debug information of the executable (read in a short-lived
// child process, debug_names.h, so that the server keeps none of it) and from the symbol
// tables of the shared objects. The frames of every address named are kept in a bounded
// cache, so that drawing the same trace again costs little. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/trace/stack_block.h"

namespace ruelle::trace {

// Addresses whose frames the cache holds at most; when full it starts afresh.
inline constexpr std::size_t symbol_cache_capacity = 4096;

// The frames of each segment of return addresses (innermost first), innermost first. An
// address where calls were inlined gives several frames: the inlined functions, then the
// function they were inlined into. A frame with a source file is named after it, with its
// line; one without is named after its shared object; an address that belongs to no
// loaded object becomes an unparsed frame. The addresses the cache does not hold are named
// in one reading of the debug information.
// When the debug information cannot be read now (no file descriptor or process left,
// typically), the frames are named from the symbol tables alone, are not cached, and
// `*complete` (when given) is set to false; a later call reads the debug information again.
stack_trace symbolise(std::span<const std::vector<std::uintptr_t>> segments, bool* complete = nullptr);

// For benchmarks. Empties the cache, for their cold runs.
void clear_symbol_cache();

}  // namespace ruelle::trace
