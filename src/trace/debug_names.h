// The names the program's debug information gives to addresses of its own code, read in a
// short-lived child process.
//
// libbacktrace reads the debug information a piece at a time, as addresses need it, and
// keeps all it has read for the life of the process: each new kind of failure would leave
// a few more megabytes behind, never given back. So the reading happens in a child forked
// for the purpose, which holds the reader's memory only while it names one batch of
// addresses and gives it all back when it exits; the server keeps only the names.
// The child is forked from the calling thread and calls no lock another thread may hold
// (the dynamic loader is asked nothing there: the caller names shared objects itself).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ruelle::trace {

// One place the debug information gives for an address: where calls were inlined there
// are several, the inlined functions first and the function they sit in last.
struct source_place {
  std::string file;  // as the debug information writes it; may be empty
  int line = 0;
  std::string function;  // may be empty
};

// What the debug information says of one address.
struct debug_name {
  std::string symbol;  // the symbol table's (mangled) name of the function; may be empty
  std::vector<source_place> places;
};

// The debug names of `pcs` (addresses inside calls, not return addresses), one per
// address in order. nullopt when they cannot be read now: no descriptor or process left,
// or the reader met a system error; the caller names the frames without them then, and
// asks again later. Blocks the calling thread while the child reads (tens of milliseconds
// for the first kinds of failure of a process, as the reading in process did).
std::optional<std::vector<debug_name>> read_debug_names(std::span<const std::uintptr_t> pcs);

}  // namespace ruelle::trace
