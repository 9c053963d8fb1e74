#include "src/trace/stack_symbols.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ruelle::trace {
namespace {

// A function of this file, so that its frame is named after this source when the debug
// information is read.
[[gnu::noinline]] int marker(int x) { return x * 3 + 1; }

std::uintptr_t address_in_marker() { return reinterpret_cast<std::uintptr_t>(&marker) + 1; }

// Holds every free descriptor under a low limit, so that nothing can be opened.
class descriptor_exhaustion {
 public:
  descriptor_exhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~descriptor_exhaustion() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// The first trace of the process is drawn at the descriptor limit; the next one, once
// descriptors are free again, has its source names (ctest runs each case in a process
// of its own, so the debug information has not been read before).
TEST(stack_symbols, a_trace_drawn_at_the_descriptor_limit_does_not_spoil_later_ones) {
  const std::vector<std::vector<std::uintptr_t>> one_address{{address_in_marker()}};
  {
    descriptor_exhaustion no_descriptors;
    bool complete = true;
    const stack_segment frames = symbolise(one_address, &complete).at(0);
    EXPECT_FALSE(complete);
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().library, "tests/trace/stack_symbols_test.cpp");
  }
  bool complete = false;
  const stack_segment frames = symbolise(one_address, &complete).at(0);
  EXPECT_TRUE(complete);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().library, "tests/trace/stack_symbols_test.cpp");
  EXPECT_TRUE(frames.back().line.has_value());
}

}  // namespace
}  // namespace ruelle::trace
