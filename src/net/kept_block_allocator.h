// An allocator for objects that one thread makes and frees over and over, such as the
// connections of clients that come and go: each thread keeps up to `kept` freed blocks
// of the object's size and hands them out again before it asks the heap (kept per
// thread: parse/per_thread.h).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "src/parse/per_thread.h"

namespace ruelle::net {

template <class T>
class kept_block_allocator {
 public:
  using value_type = T;
  static constexpr std::size_t kept = 64;

  kept_block_allocator() noexcept = default;
  template <class U>
  kept_block_allocator(const kept_block_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    std::vector<T*>& blocks = shelf().blocks;
    if (n != 1 || blocks.empty()) return std::allocator<T>().allocate(n);
    T* block = blocks.back();
    blocks.pop_back();
    return block;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::vector<T*>& blocks = shelf().blocks;
    if (n != 1 || blocks.size() == kept) return std::allocator<T>().deallocate(p, n);
    blocks.push_back(p);  // within the capacity reserved: no allocation, no throw
  }

  template <class U>
  bool operator==(const kept_block_allocator<U>&) const noexcept {
    return true;
  }

 private:
  struct kept_blocks {
    std::vector<T*> blocks;
    kept_blocks() { blocks.reserve(kept); }
    ~kept_blocks() {
      for (T* block : blocks) std::allocator<T>().deallocate(block, 1);
    }
  };
  static kept_blocks& shelf() { return parse::per_thread<kept_blocks>(); }
};

}  // namespace ruelle::net
