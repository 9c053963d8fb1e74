#include "src/trace/failure_trace.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "src/trace/stack_block.h"
#include "src/trace/stack_capture.h"
#include "src/trace/stack_symbols.h"

namespace ruelle::trace {
namespace {

// Blocks already drawn, by the return addresses of their segments (a zero address
// separates segments). A failure that repeats, the usual way of a flood of bad
// requests, is then drawn once; the cache starts afresh when it is full.
constexpr std::size_t block_cache_capacity = 1024;

struct address_hash {
  std::size_t operator()(const std::vector<std::uintptr_t>& key) const noexcept {
    std::size_t h = key.size();
    for (auto a : key) h = (h ^ a) * 0x100000001b3ULL;
    return h;
  }
};

std::mutex block_mutex;
std::unordered_map<std::vector<std::uintptr_t>, std::string, address_hash> block_cache;

}  // namespace

std::string stack_block_of(const std::exception_ptr& failure) {
  // Called while a failure is being reported: a failure of its own must not replace it.
  try {
    const std::vector<raw_segment> segments = raw_trace_of(failure);
    std::vector<std::uintptr_t> key;
    for (const raw_segment& segment : segments) {
      key.insert(key.end(), segment.begin(), segment.end());
      key.push_back(0);
    }
    std::lock_guard lock(block_mutex);
    if (auto known = block_cache.find(key); known != block_cache.end()) return known->second;
    bool complete = true;
    const stack_trace trace = symbolise(segments, &complete);
    // A block drawn without debug information is drawn again next time.
    if (!complete) return format_stack_block(trace);
    if (block_cache.size() >= block_cache_capacity) block_cache.clear();
    return block_cache.emplace(std::move(key), format_stack_block(trace)).first->second;
  } catch (...) {
    return {};
  }
}

void note_async_resume(const std::exception_ptr& failure) noexcept {
  try {
    note_resumed_stack(failure);
  } catch (...) {
    // Only the copy of the captured frames can fail; the trace then has one segment less.
  }
}

}  // namespace ruelle::trace
