#include "src/trace/stack_symbols.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/trace/frame_names.h"

// libbacktrace ships with GCC; its header lies in GCC's own include folder, which other
// compilers do not search. The few entry points used here are declared by hand then.
#if __has_include(<backtrace.h>)
#include <backtrace.h>
#else
extern "C" {
struct backtrace_state;
using backtrace_error_callback = void (*)(void* data, const char* message, int errnum);
using backtrace_full_callback = int (*)(void* data, std::uintptr_t pc, const char* filename, int lineno,
                                        const char* function);
using backtrace_syminfo_callback = void (*)(void* data, std::uintptr_t pc, const char* symname,
                                            std::uintptr_t symval, std::uintptr_t symsize);
backtrace_state* backtrace_create_state(const char* filename, int threaded, backtrace_error_callback error,
                                        void* data);
int backtrace_pcinfo(backtrace_state* state, std::uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error, void* data);
int backtrace_syminfo(backtrace_state* state, std::uintptr_t addr, backtrace_syminfo_callback callback,
                      backtrace_error_callback error, void* data);
}
#endif

// On its first lookup libbacktrace reads the debug information of every loaded object,
// each shared object's separate debug file included where one is installed (the C
// library's alone holds some 20 MB once read), and keeps all of it for the life of the
// process; yet a shared object's frames are named by the object, from its symbol table.
// The link routes libbacktrace's calls of dl_iterate_phdr here (-Wl,--wrap=dl_iterate_phdr,
// which reaches only the objects linked statically into the program; the unwinder in
// libgcc_s keeps the real one), and here only the program itself (the object without a
// name) is reported, so only its own debug information is read. dladdr names a shared
// object's frames instead.
// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap gives.
extern "C" int __real_dl_iterate_phdr(int (*)(dl_phdr_info*, std::size_t, void*), void*);
extern "C" int __wrap_dl_iterate_phdr(int (*callback)(dl_phdr_info*, std::size_t, void*), void* data) {
  struct forward {
    int (*callback)(dl_phdr_info*, std::size_t, void*);
    void* data;
  } program{callback, data};
  return __real_dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* to) {
        const auto& [callback, data] = *static_cast<forward*>(to);
        const bool is_program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
        return is_program ? callback(info, size, data) : 0;
      },
      &program);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace ruelle::trace {
namespace {

// Guards the libbacktrace state (created single-threaded) and the cache.
std::mutex symbols_mutex;
std::unordered_map<std::uintptr_t, std::vector<stack_frame>> symbol_cache;

// libbacktrace reads the debug information on its first lookup and keeps a failure to
// read it for the life of its state. At the descriptor limit that read fails, so the
// state is created only once descriptors are free, and a state whose first read still
// failed with a system error is dropped: the next trace tries again. Until then, frames
// are named from the symbol tables alone and not cached.
backtrace_state* state = nullptr;
bool state_read = false;     // a lookup with `state` has succeeded
bool lookup_failed = false;  // the current lookup met a system error

void note_error(void*, const char*, int errnum) {
  if (errnum > 0) lookup_failed = true;
}

bool descriptors_free() {
  const int a = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  const int b = a < 0 ? -1 : ::dup(a);
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return b >= 0;
}

// REQUIRES: symbols_mutex is held. Null when the debug information cannot be read now.
backtrace_state* debug_info() {
  if (state_read) return state;
  if (state == nullptr && descriptors_free()) {
    // A null file name makes libbacktrace read the running executable.
    state = backtrace_create_state(nullptr, 0, note_error, nullptr);
  }
  return state;
}

struct source_place {
  std::string file;
  int line;
  std::string function;
};

int add_place(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  if (file != nullptr || function != nullptr) {
    static_cast<std::vector<source_place>*>(data)->push_back(
        {file != nullptr ? file : "", line, function != nullptr ? function : ""});
  }
  return 0;  // go on: inlined calls come first, the function they sit in last
}

void take_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  if (name != nullptr) *static_cast<std::string*>(data) = name;
}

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
    return dladdr(reinterpret_cast<void*>(&note_error), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

// REQUIRES: symbols_mutex is held.
std::vector<stack_frame> name_address(std::uintptr_t return_address) {
  // A return address points after the call; the call itself is one byte before, which
  // gives the line of the call rather than of the next statement.
  const std::uintptr_t pc = return_address - 1;
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a return address, as the stack holds it.
  const bool in_object = dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname != nullptr;
  if (!in_object) return {unparsed_frame(hex(return_address))};
  const std::string object = library_of_object(info.dli_fname);

  std::string symbol;
  if (debug_info() != nullptr) backtrace_syminfo(debug_info(), pc, take_symbol, note_error, &symbol);
  if (symbol.empty() && info.dli_sname != nullptr) symbol = info.dli_sname;

  std::vector<source_place> places;
  if (debug_info() != nullptr) backtrace_pcinfo(debug_info(), pc, add_place, note_error, &places);

  // Relative source paths are telling only for our program's code; a shared object's own
  // sources (the C library's "../sysdeps/...") are named by the object instead.
  const bool in_program = info.dli_fbase == program_base();
  std::vector<stack_frame> frames;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const source_place& place = places[i];
    const bool outermost = i + 1 == places.size();
    std::string library = place.file.empty() ? "" : library_of_source(place.file);
    const bool named_by_source = !library.empty() && (in_program || place.file.starts_with('/'));
    stack_frame frame;
    frame.library = named_by_source ? library : object;
    if (named_by_source && place.line > 0) frame.line = static_cast<std::uint32_t>(place.line);
    // The debug information names functions of internal linkage without their scope; the
    // symbol table has the full name of the function that holds the address.
    const bool use_symbol = place.function.empty() || (outermost && symbol.starts_with("_Z"));
    frame.member = member_of(use_symbol ? symbol : place.function);
    if (frame.member.empty()) frame.member = hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    frames.push_back(std::move(frame));
  }
  if (frames.empty()) {
    frames.push_back(
        {object, std::nullopt, std::nullopt,
         symbol.empty() ? hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase)) : member_of(symbol), false});
  }
  return frames;
}

}  // namespace

stack_segment symbolise(std::span<const std::uintptr_t> return_addresses, bool* complete) {
  stack_segment segment;
  std::lock_guard lock(symbols_mutex);
  bool all_read = true;
  for (const std::uintptr_t address : return_addresses) {
    auto known = symbol_cache.find(address);
    if (known != symbol_cache.end()) {
      segment.insert(segment.end(), known->second.begin(), known->second.end());
      continue;
    }
    lookup_failed = false;
    const bool readable = debug_info() != nullptr;
    std::vector<stack_frame> frames = name_address(address);
    if (lookup_failed && !state_read) state = nullptr;  // dropped; see debug_info()
    if (!readable || lookup_failed) {
      all_read = false;
    } else {
      state_read = true;
      if (symbol_cache.size() >= symbol_cache_capacity) symbol_cache.clear();
      symbol_cache.emplace(address, frames);
    }
    segment.insert(segment.end(), frames.begin(), frames.end());
  }
  if (complete != nullptr) *complete = all_read;
  return segment;
}

void clear_symbol_cache() {
  std::lock_guard lock(symbols_mutex);
  symbol_cache.clear();
}

}  // namespace ruelle::trace
