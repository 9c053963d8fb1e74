#include "src/trace/stack_symbols.h"

#include <dlfcn.h>

#include <boost/core/demangle.hpp>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/trace/debug_names.h"
#include "src/trace/frame_names.h"

namespace ruelle::trace {
namespace {

// Guards the cache.
std::mutex symbols_mutex;
std::unordered_map<std::uintptr_t, std::vector<stack_frame>> symbol_cache;

std::string hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
  return text;
}

std::string member_of(const std::string& symbol) { return simplify_member(boost::core::demangle(symbol.c_str())); }

// The load address of the executable, which holds all of our own code.
const void* program_base() {
  static const void* const base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&hex), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

// Where an address lies, as the dynamic loader knows it.
struct object_place {
  bool in_object = false;
  bool in_program = false;
  std::string object;  // library_of_object of its file
  std::uintptr_t base = 0;
  std::string symbol;  // the loader's name of the function, where it knows one
};

object_place place_of(std::uintptr_t pc) {
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address, as the stack holds it.
  if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr) return {};
  return {true, info.dli_fbase == program_base(), library_of_object(info.dli_fname),
          reinterpret_cast<std::uintptr_t>(info.dli_fbase), info.dli_sname != nullptr ? info.dli_sname : ""};
}

// The frames of the address `pc` in `where`, from its debug names (empty for a shared
// object's code, whose frames are named by the object).
std::vector<stack_frame> frames_of(std::uintptr_t pc, const object_place& where, const debug_name& debug) {
  const std::string& symbol = debug.symbol.empty() ? where.symbol : debug.symbol;
  std::vector<stack_frame> frames;
  for (std::size_t i = 0; i < debug.places.size(); ++i) {
    const source_place& place = debug.places[i];
    const bool outermost = i + 1 == debug.places.size();
    std::string library = place.file.empty() ? "" : library_of_source(place.file);
    // Relative source paths are telling only for our program's code; a shared object's own
    // sources (the C library's "../sysdeps/...") are named by the object instead.
    const bool named_by_source = !library.empty() && (where.in_program || place.file.starts_with('/'));
    stack_frame frame;
    frame.library = named_by_source ? library : where.object;
    if (named_by_source && place.line > 0) frame.line = static_cast<std::uint32_t>(place.line);
    // The debug information names functions of internal linkage without their scope; the
    // symbol table has the full name of the function that holds the address.
    const bool use_symbol = place.function.empty() || (outermost && symbol.starts_with("_Z"));
    frame.member = member_of(use_symbol ? symbol : place.function);
    if (frame.member.empty()) frame.member = hex(pc - where.base);
    frames.push_back(std::move(frame));
  }
  if (frames.empty()) {
    frames.push_back({where.object, std::nullopt, std::nullopt,
                      symbol.empty() ? hex(pc - where.base) : member_of(symbol), false});
  }
  return frames;
}

// Names each address of `fresh` (return addresses, in the order of `unknown`); false when
// the debug information could not be read, the frames then named without it.
bool name_addresses(const std::vector<std::uintptr_t>& unknown,
                    std::unordered_map<std::uintptr_t, std::vector<stack_frame>>& fresh) {
  // A return address points after the call; the call itself is one byte before, which
  // gives the line of the call rather than of the next statement.
  std::vector<object_place> places;
  std::vector<std::uintptr_t> program_pcs;
  for (const std::uintptr_t address : unknown) {
    places.push_back(place_of(address - 1));
    if (places.back().in_program) program_pcs.push_back(address - 1);
  }
  const std::optional<std::vector<debug_name>> debug =
      program_pcs.empty() ? std::vector<debug_name>{} : read_debug_names(program_pcs);
  std::size_t next_program = 0;
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    const object_place& where = places[i];
    std::vector<stack_frame>& frames = fresh[unknown[i]];
    if (!where.in_object) {
      frames = {unparsed_frame(hex(unknown[i]))};
      continue;
    }
    const bool has_debug = where.in_program && debug;
    frames = frames_of(unknown[i] - 1, where, has_debug ? (*debug)[next_program] : debug_name{});
    if (where.in_program) ++next_program;
  }
  return debug.has_value();
}

}  // namespace

stack_trace symbolise(std::span<const std::vector<std::uintptr_t>> segments, bool* complete) {
  std::lock_guard lock(symbols_mutex);
  // Every address the cache does not hold is named in one batch: one reading of the debug
  // information for the whole trace.
  std::vector<std::uintptr_t> unknown;
  std::unordered_map<std::uintptr_t, std::vector<stack_frame>> fresh;
  for (const auto& segment : segments) {
    for (const std::uintptr_t address : segment) {
      if (!symbol_cache.contains(address) && fresh.try_emplace(address).second) unknown.push_back(address);
    }
  }
  const bool read = name_addresses(unknown, fresh);

  stack_trace trace;
  for (const auto& segment : segments) {
    stack_segment& out = trace.emplace_back();
    for (const std::uintptr_t address : segment) {
      auto known = fresh.find(address);
      if (known == fresh.end()) known = symbol_cache.find(address);
      out.insert(out.end(), known->second.begin(), known->second.end());
    }
  }
  // Frames named without the debug information are named again next time.
  if (read) {
    if (symbol_cache.size() + fresh.size() > symbol_cache_capacity) symbol_cache.clear();
    symbol_cache.merge(fresh);
  }
  if (complete != nullptr) *complete = read;
  return trace;
}

void clear_symbol_cache() {
  std::lock_guard lock(symbols_mutex);
  symbol_cache.clear();
}

}  // namespace ruelle::trace
