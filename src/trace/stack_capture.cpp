#include "src/trace/stack_capture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "src/trace/spin_lock.h"

namespace ruelle::trace {
namespace {

struct segment_store {
  std::uint32_t count;
  frame_array frames;
};

struct slot {
  const void* object;   // null when free
  std::uint64_t stamp;  // age, to overwrite the oldest entry when no slot is free
  std::uint32_t segment_count;
  std::array<segment_store, max_segments_per_failure> segments;
};

// Constant-initialised, so throws during static initialisation find it ready.
std::array<slot, traced_failure_slots> slots;
std::uint64_t next_stamp = 1;
spin_lock table_lock;

// Each object maps to a window of slots starting at a hash of its address.
constexpr std::size_t probe_window = 8;
static_assert((traced_failure_slots & (traced_failure_slots - 1)) == 0, "a power of two");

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

}  // namespace

std::vector<raw_segment> raw_trace_of(const std::exception_ptr& failure) {
  std::vector<raw_segment> trace;
  if (!failure) return trace;
  const void* object = object_of(failure);
  // Copied out first: allocating under the lock could throw, and a throw takes the lock.
  std::uint32_t segment_count = 0;
  std::array<segment_store, max_segments_per_failure> segments;
  {
    std::lock_guard lock(table_lock);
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

// Never inlined: the capture leaves out exactly this frame.
[[gnu::noinline]] void note_resumed_stack(const std::exception_ptr& failure) {
  if (!failure) return;
  segment_store captured;
  captured.count = capture_stack(captured.frames, 1);
  if (captured.count == 0) return;
  const void* object = object_of(failure);
  std::lock_guard lock(table_lock);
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
  std::lock_guard lock(table_lock);
  std::size_t count = 0;
  for (const slot& s : slots) count += s.object != nullptr ? 1 : 0;
  return count;
}

// Never inlined: the capture leaves out exactly this frame and __cxa_throw's.
[[gnu::noinline]] void record_throw(const void* object) noexcept {
  segment_store captured;
  captured.count = capture_stack(captured.frames, 2);
  std::lock_guard lock(table_lock);
  slot& target = claim_slot(object);
  target.object = object;
  target.stamp = next_stamp++;
  target.segment_count = 1;
  target.segments[0].count = captured.count;
  std::copy_n(captured.frames.begin(), captured.count, target.segments[0].frames.begin());
}

void forget_trace(const void* object) noexcept {
  std::lock_guard lock(table_lock);
  if (slot* own = find_slot(object)) own->object = nullptr;
}

}  // namespace ruelle::trace
