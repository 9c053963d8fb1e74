/*
 * Checks read_debug_names against a function of known name and source file. Both tests pass
 * addresses inside marker: one reads the names that come back, the other the children and the
 * signal mask that the call leaves behind.
 */
#include "src/trace/debug_names.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace ruelle::trace {
namespace {

// Kept out of line so that it has code and a symbol of its own to look up.
[[gnu::noinline]] int marker(int x) { return x * 5 + 2; }

// One byte past the entry, so the address lies within the function's body.
std::uintptr_t inside_marker() { return reinterpret_cast<std::uintptr_t>(&marker) + 1; }

TEST(debug_names, names_each_address_in_order_with_its_source) {
  const std::vector<std::uintptr_t> pcs{inside_marker(), inside_marker()};
  const auto names = read_debug_names(pcs);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 2u);
  for (const debug_name& name : *names) {
    ASSERT_FALSE(name.places.empty());
    EXPECT_TRUE(name.places.back().file.ends_with("tests/trace/debug_names_test.cpp")) << name.places.back().file;
    EXPECT_GT(name.places.back().line, 0);
    EXPECT_NE(name.symbol.find("marker"), std::string::npos) << name.symbol;
  }
}

// The reader's child is gone when the call returns, and the caller's signal mask is as it was.
TEST(debug_names, leaves_no_child_and_the_signal_mask_as_it_was) {
  sigset_t wanted, before, after;
  ::sigemptyset(&wanted);
  ::sigaddset(&wanted, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &wanted, &before);
  const std::vector<std::uintptr_t> pcs{inside_marker()};
  ASSERT_TRUE(read_debug_names(pcs).has_value());
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(::sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(::sigismember(&after, SIGTERM), ::sigismember(&before, SIGTERM));
  // With -1 any child counts, so ECHILD also rules out one that ended but was not reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace ruelle::trace
