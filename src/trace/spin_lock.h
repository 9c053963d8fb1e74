// The lock of the fixed tables that the throw path reads and writes.
//
// It spins instead of sleeping and never allocates, so __cxa_throw may take it. It is held
// only for copies in and out of a table: nothing under it may allocate or throw, since a
// throw would come back to the lock through __cxa_throw. Constant-initialised, so throws
// during static initialisation find it ready. Use it with std::lock_guard.
#pragma once

#include <atomic>

namespace ruelle::trace {

class spin_lock {
 public:
  constexpr spin_lock() noexcept = default;
  spin_lock(const spin_lock&) = delete;
  spin_lock& operator=(const spin_lock&) = delete;

  void lock() noexcept {
    while (busy_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() noexcept { busy_.clear(std::memory_order_release); }

 private:
  std::atomic_flag busy_;
};

}  // namespace ruelle::trace
