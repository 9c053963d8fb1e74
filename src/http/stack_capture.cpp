// No <cxxabi.h> here: it declares __cxa_throw with a type_info parameter, while the
// compiler's own declaration (used by sanitizer builds) takes void*; void* fits both.
#include "src/http/stack_capture.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUELLE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RUELLE_ASAN 1
#endif

#if defined(RUELLE_ASAN)
extern "C" void __asan_handle_no_return(void);
#endif

namespace ruelle::http {
namespace {

struct segment_store {
  std::uint32_t count;
  std::array<std::uintptr_t, max_frames_per_segment> frames;
};

struct slot {
  const void* object;  // null when free
  std::uint64_t stamp;  // age, to overwrite the oldest entry when no slot is free
  std::uint32_t segment_count;
  std::array<segment_store, max_segments_per_failure> segments;
};

// Constant-initialised, so throws during static initialisation find it ready.
std::array<slot, traced_failure_slots> slots;
std::uint64_t next_stamp = 1;
std::atomic_flag table_busy;

// Each object maps to a window of slots starting at a hash of its address.
constexpr std::size_t probe_window = 8;
static_assert((traced_failure_slots & (traced_failure_slots - 1)) == 0, "a power of two");

// Held only for copies in and out of the table: nothing under it allocates or throws,
// since a throw would come back here through __cxa_throw.
class table_lock {
 public:
  table_lock() noexcept {
    while (table_busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~table_lock() { table_busy.clear(std::memory_order_release); }
  table_lock(const table_lock&) = delete;
  table_lock& operator=(const table_lock&) = delete;
};

std::size_t home_of(const void* object) {
  const auto bits = reinterpret_cast<std::uintptr_t>(object) >> 4;
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (traced_failure_slots - 1);
}

slot& slot_at(std::size_t home, std::size_t step) { return slots[(home + step) & (traced_failure_slots - 1)]; }

// REQUIRES: the table lock is held.
slot* find_slot(const void* object) {
  const std::size_t home = home_of(object);
  for (std::size_t step = 0; step < probe_window; ++step) {
    if (slot_at(home, step).object == object) return &slot_at(home, step);
  }
  return nullptr;
}

// The slot for a newly thrown object: its own, a free one, or the oldest in its window.
// REQUIRES: the table lock is held.
slot& claim_slot(const void* object) {
  if (slot* own = find_slot(object)) return *own;
  const std::size_t home = home_of(object);
  slot* oldest = &slot_at(home, 0);
  for (std::size_t step = 0; step < probe_window; ++step) {
    slot& candidate = slot_at(home, step);
    if (candidate.object == nullptr) return candidate;
    if (candidate.stamp < oldest->stamp) oldest = &candidate;
  }
  return *oldest;
}

// libstdc++'s exception_ptr holds exactly the address of the thrown object.
const void* object_of(const std::exception_ptr& failure) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*), "exception_ptr is one pointer");
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&failure), sizeof object);
  return object;
}

// Writes the return addresses of the stack into `frames`, innermost first, without
// capture_stack's own frame and the `own_frames` frames of this file above it; returns
// their number. The functions of this file on the way here are never inlined, so the
// count is exact.
[[gnu::noinline]] std::uint32_t capture_stack(std::array<std::uintptr_t, max_frames_per_segment>& frames,
                                              std::size_t own_frames) {
  // One more slot for the terminating null that safe_dump_to writes.
  std::array<const void*, max_frames_per_segment + 1> buffer;
  const std::size_t stored = boost::stacktrace::safe_dump_to(1 + own_frames, buffer.data(), sizeof buffer);
  const std::size_t count = stored > 0 ? stored - 1 : 0;  // without the terminating null
  for (std::size_t i = 0; i < count; ++i) frames[i] = reinterpret_cast<std::uintptr_t>(buffer[i]);
  return static_cast<std::uint32_t>(count);
}

// Called by __cxa_throw only: skips itself and __cxa_throw, so the stack starts at the
// function that threw.
[[gnu::noinline]] void record_throw(const void* object) noexcept {
  segment_store captured;
  captured.count = capture_stack(captured.frames, 2);
  table_lock lock;
  slot& target = claim_slot(object);
  target.object = object;
  target.stamp = next_stamp++;
  target.segment_count = 1;
  target.segments[0].count = captured.count;
  std::copy_n(captured.frames.begin(), captured.count, target.segments[0].frames.begin());
}

void forget(const void* object) noexcept {
  table_lock lock;
  if (slot* own = find_slot(object)) own->object = nullptr;
}

template <class function>
function next_definition(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();  // no C++ runtime to hand on to: nothing sound to do
  return reinterpret_cast<function>(found);
}

}  // namespace

std::vector<raw_segment> raw_trace_of(const std::exception_ptr& failure) {
  std::vector<raw_segment> trace;
  if (!failure) return trace;
  const void* object = object_of(failure);
  // Copied out first: allocating under the lock could throw, and a throw takes the lock.
  std::uint32_t segment_count = 0;
  std::array<segment_store, max_segments_per_failure> segments;
  {
    table_lock lock;
    const slot* own = find_slot(object);
    if (own == nullptr) return trace;
    segment_count = own->segment_count;
    std::copy_n(own->segments.begin(), segment_count, segments.begin());
  }
  for (std::uint32_t s = 0; s < segment_count; ++s) {
    trace.emplace_back(segments[s].frames.begin(), segments[s].frames.begin() + segments[s].count);
  }
  return trace;
}

[[gnu::noinline]] void note_resumed_stack(const std::exception_ptr& failure) {
  if (!failure) return;
  segment_store captured;
  captured.count = capture_stack(captured.frames, 1);
  if (captured.count == 0) return;
  const void* object = object_of(failure);
  table_lock lock;
  slot* own = find_slot(object);
  if (own == nullptr) return;
  const segment_store& last = own->segments[own->segment_count - 1];
  if (own->segment_count > 1 && last.count == captured.count &&
      std::equal(last.frames.begin(), last.frames.begin() + last.count, captured.frames.begin())) {
    return;
  }
  if (own->segment_count == max_segments_per_failure) {
    // Keep the throw segment; drop the oldest resumption.
    std::move(own->segments.begin() + 2, own->segments.end(), own->segments.begin() + 1);
    --own->segment_count;
  }
  own->segments[own->segment_count++] = captured;
}

std::size_t traced_failure_count() {
  table_lock lock;
  std::size_t count = 0;
  for (const slot& s : slots) count += s.object != nullptr ? 1 : 0;
  return count;
}

}  // namespace ruelle::http

// The runtime's entry points for throwing and for freeing exception objects. Ours take
// precedence over libstdc++'s (the executable comes first in symbol lookup) and over the
// sanitizer runtime's weak ones; both then hand on to the next definition.
extern "C" {

[[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using throw_function = void (*)(void*, void*, void (*)(void*));
  static const throw_function next = ruelle::http::next_definition<throw_function>("__cxa_throw");
  ruelle::http::record_throw(object);
#if defined(RUELLE_ASAN)
  // What the sanitizer's own __cxa_throw does, which ours may replace: the frames about
  // to be unwound must not stay poisoned.
  __asan_handle_no_return();
#endif
  next(object, type, destroy);
  __builtin_unreachable();
}

void __cxa_free_exception(void* object) noexcept {
  using free_function = void (*)(void*);
  static const free_function next = ruelle::http::next_definition<free_function>("__cxa_free_exception");
  ruelle::http::forget(object);
  next(object);
}

}  // extern "C"
