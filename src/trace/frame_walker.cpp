#include "src/trace/frame_walker.h"

#include <unwind.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "src/trace/spin_lock.h"

namespace ruelle::trace {
namespace {

// The stack is read in one of two ways, which give the same addresses.
//
// The unwinder (_Unwind_Backtrace) reads each frame's call-frame information: it works
// for every function, with or without a frame pointer, but costs about a microsecond a
// frame. Walking the chain of saved frame pointers costs a load a frame, and is right
// only through functions that keep their frame base in rbp (our own code is built with
// -fno-omit-frame-pointer; libc, libstdc++ and other libraries usually are not).
//
// So each unwind also learns, for every return address it passes, whether the function
// it returns into keeps its frame base in rbp at that call (then rbp + 16 is its
// canonical frame address): such call sites go into trusted_call_sites. It also
// remembers the outermost frames behind the first call site that is not trusted (for a
// thread, the C runtime's start-up frames), keyed by the stack slot holding that return
// address. A capture first walks the frame pointers from its own frame; through trusted
// call sites only, ending at a remembered bottom of the stack. Anything else - an
// untrusted call site anywhere else, a frame chain that does not climb - falls back to
// the unwinder, which then teaches the walk.

// A set of return addresses: open addressing over a fixed table, lock-free. When it is
// full, new call sites are not learnt and their captures keep using the unwinder.
class call_site_set {
 public:
  bool contains(std::uintptr_t address) const noexcept {
    for (std::size_t i = 0, at = home(address); i < probe_limit; ++i, at = (at + 1) & mask) {
      const std::uintptr_t seen = table_[at].load(std::memory_order_relaxed);
      if (seen == address) return true;
      if (seen == 0) return false;
    }
    return false;
  }

  void insert(std::uintptr_t address) noexcept {
    for (std::size_t i = 0, at = home(address); i < probe_limit; ++i, at = (at + 1) & mask) {
      std::uintptr_t seen = table_[at].load(std::memory_order_relaxed);
      if (seen == 0 && table_[at].compare_exchange_strong(seen, address, std::memory_order_relaxed)) return;
      if (seen == address) return;
    }
  }

 private:
  static constexpr std::size_t capacity = 4096;
  static constexpr std::size_t mask = capacity - 1;
  static constexpr std::size_t probe_limit = 32;
  static std::size_t home(std::uintptr_t address) noexcept {
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  std::array<std::atomic<std::uintptr_t>, capacity> table_{};
};

call_site_set trusted_call_sites;
std::atomic<std::size_t> walks_by_frame_pointer;

// The frames behind an untrusted call site near the bottom of a stack, as the unwinder
// found them: only short runs that end the stack are kept.
constexpr std::size_t max_bottom_frames = 4;
struct stack_bottom {
  std::uintptr_t slot;  // stack address holding the return address; 0 when unused
  std::uintptr_t return_address;
  std::uint32_t count;
  std::array<std::uintptr_t, max_bottom_frames> frames;
};
std::array<stack_bottom, 16> stack_bottoms;
std::size_t next_stack_bottom = 0;
spin_lock stack_bottoms_lock;

// Appends the remembered frames behind `return_address` at `slot` to `frames`; false
// when that bottom is not known.
bool append_stack_bottom(std::uintptr_t slot, std::uintptr_t return_address, frame_array& frames,
                         std::uint32_t& count) noexcept {
  std::lock_guard lock(stack_bottoms_lock);
  for (const stack_bottom& bottom : stack_bottoms) {
    if (bottom.slot != slot || bottom.return_address != return_address) continue;
    for (std::uint32_t i = 0; i < bottom.count && count < frames.size(); ++i) frames[count++] = bottom.frames[i];
    return true;
  }
  return false;
}

void remember_stack_bottom(const stack_bottom& bottom) noexcept {
  std::lock_guard lock(stack_bottoms_lock);
  for (const stack_bottom& known : stack_bottoms)
    if (known.slot == bottom.slot && known.return_address == bottom.return_address) return;
  stack_bottoms[next_stack_bottom] = bottom;
  next_stack_bottom = (next_stack_bottom + 1) % stack_bottoms.size();
}

// Walks the saved frame pointers from `frame_base`, the base of the calling function's
// frame: writes the return addresses from the `skip`-th on into `frames` and returns
// their number, or nothing when the walk cannot be trusted all the way.
std::optional<std::uint32_t> walk_frame_pointers(const std::uintptr_t* frame_base, frame_array& frames,
                                                 std::size_t skip) noexcept {
  std::uint32_t count = 0;
  for (std::size_t index = 0;; ++index) {
    const std::uintptr_t return_address = frame_base[1];
    if (index >= skip) {
      if (count == frames.size()) return count;
      frames[count++] = return_address;
    }
    if (!trusted_call_sites.contains(return_address)) {
      // The caller's frame base is not known: only a remembered bottom of the stack
      // can end the walk.
      const auto slot = reinterpret_cast<std::uintptr_t>(&frame_base[1]);
      if (index < skip || !append_stack_bottom(slot, return_address, frames, count)) return std::nullopt;
      walks_by_frame_pointer.fetch_add(1, std::memory_order_relaxed);
      return count;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a saved frame pointer, as the stack holds it.
    const auto* caller_base = reinterpret_cast<const std::uintptr_t*>(frame_base[0]);
    if (caller_base <= frame_base) return std::nullopt;
    frame_base = caller_base;
  }
}

// One frame as the unwinder sees it at the call it made.
struct unwound_frame {
  std::uintptr_t address;  // where it returns to (for the first frame, where it is)
  std::uintptr_t sp;       // its stack pointer: the canonical frame address of its callee
  std::uintptr_t rbp;
};

// The unwinder's frames, the first being the caller of _Unwind_Backtrace. A few more
// than a segment keeps, for the frames skipped.
struct unwind_record {
  std::array<unwound_frame, max_frames_per_segment + 8> frames;
  std::size_t count = 0;
  bool truncated = false;

  // Whether frame i's function keeps its frame base in rbp at its call: rbp then sits
  // 16 bytes below its canonical frame address, which is its caller's stack pointer.
  bool keeps_frame_base(std::size_t i) const { return i + 1 < count && frames[i].rbp + 16 == frames[i + 1].sp; }
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* argument) {
  auto& record = *static_cast<unwind_record*>(argument);
  if (record.count == record.frames.size()) {
    record.truncated = true;
    return _URC_END_OF_STACK;
  }
  const std::uintptr_t address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  constexpr int rbp = 6;  // DWARF register number of rbp on x86-64
  // libgcc's "CFA" of a context is the frame's stack pointer at its call.
  record.frames[record.count++] = {address, _Unwind_GetCFA(context), _Unwind_GetGR(context, rbp)};
  return _URC_NO_REASON;
}

// Reads the stack with the unwinder: writes the return addresses, from the `skip`-th
// caller of capture_stack's caller on, into `frames`; returns their number. Learns the
// call sites and stack bottom that let later captures walk frame pointers instead.
[[gnu::noinline]] std::uint32_t unwind_stack(frame_array& frames, std::size_t skip) noexcept {
  unwind_record record;
  _Unwind_Backtrace(record_frame, &record);
  // Frame 0 is this function, frame 1 capture_stack; frame 2 is the first that a walk
  // from capture_stack's frame sees.
  constexpr std::size_t first_walked = 2;
  std::size_t untrusted = record.count;
  for (std::size_t i = first_walked; i < record.count; ++i) {
    if (!record.keeps_frame_base(i)) {
      untrusted = i;
      break;
    }
    trusted_call_sites.insert(record.frames[i].address);
  }
  const std::size_t behind = untrusted + 1;
  if (untrusted < record.count && !record.truncated && record.count - behind <= max_bottom_frames) {
    stack_bottom bottom{};
    // The return address sits just below its callee's canonical frame address.
    bottom.slot = record.frames[untrusted].sp - sizeof(std::uintptr_t);
    bottom.return_address = record.frames[untrusted].address;
    for (std::size_t i = behind; i < record.count; ++i) bottom.frames[bottom.count++] = record.frames[i].address;
    remember_stack_bottom(bottom);
  }
  std::uint32_t count = 0;
  for (std::size_t i = first_walked + skip; i < record.count && count < frames.size(); ++i)
    frames[count++] = record.frames[i].address;
  return count;
}

}  // namespace

// Never inlined: its frame is the one both ways of reading start from.
[[gnu::noinline]] std::uint32_t capture_stack(frame_array& frames, std::size_t own_frames) noexcept {
  const auto* frame_base = static_cast<const std::uintptr_t*>(__builtin_frame_address(0));
  if (auto walked = walk_frame_pointers(frame_base, frames, own_frames)) return *walked;
  const std::uint32_t count = unwind_stack(frames, own_frames);
  // Not a tail call: unwind_stack counts on this frame being on the stack.
  asm volatile("" ::: "memory");
  return count;
}

std::size_t frame_pointer_walk_count() { return walks_by_frame_pointer.load(std::memory_order_relaxed); }

}  // namespace ruelle::trace
