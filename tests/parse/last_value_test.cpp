#include "src/parse/last_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/parse/per_thread.h"

namespace ruelle::parse {
namespace {

// A memo gives what the computation gives, computing only when the key changes: each
// row is a sequence of keys asked for, and which of them had to be computed.
TEST(last_value, computes_only_when_the_key_changes) {
  struct row {
    const char* name;
    std::vector<std::string_view> keys;
    std::vector<bool> computed;
  };
  const row rows[] = {
      {"first key", {"a"}, {true}},
      {"same key again", {"a", "a", "a"}, {true, false, false}},
      {"another key, then the first again", {"a", "b", "a"}, {true, true, true}},
      {"the empty key is a key like any other", {"", "", "a", ""}, {true, false, true, true}},
      {"a key that only starts like the last", {"abc", "ab", "abc"}, {true, true, true}},
  };
  for (const row& r : rows) {
    last_value<std::string, std::string> memo;
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
      bool computed = false;
      const std::string& value = memo.get(r.keys[i], [&](std::string& out) {
        computed = true;
        out = "<" + std::string(r.keys[i]) + ">";
      });
      EXPECT_EQ(value, "<" + std::string(r.keys[i]) + ">") << r.name << " #" << i;
      EXPECT_EQ(computed, r.computed[i]) << r.name << " #" << i;
    }
  }
}

// A computation that fails (an If-Modified-Since that is no date) keeps nothing: the
// value of the key before is forgotten too, and the failing key fails again.
TEST(last_value, a_failing_computation_keeps_nothing) {
  last_value<std::string, int> memo;
  int computations = 0;
  const auto length_or_throw = [&](std::string_view key) {
    return [&computations, key](int& out) {
      ++computations;
      if (key == "bad") throw std::invalid_argument("no date");
      out = static_cast<int>(key.size());
    };
  };
  EXPECT_EQ(memo.get(std::string_view("four"), length_or_throw("four")), 4);
  EXPECT_THROW(memo.get(std::string_view("bad"), length_or_throw("bad")), std::invalid_argument);
  EXPECT_EQ(memo.recall(std::string_view("four")), nullptr);
  EXPECT_EQ(memo.recall(std::string_view("bad")), nullptr);
  EXPECT_THROW(memo.get(std::string_view("bad"), length_or_throw("bad")), std::invalid_argument);
  EXPECT_EQ(memo.get(std::string_view("four"), length_or_throw("four")), 4);
  EXPECT_EQ(computations, 4);
}

// recall and remember apart, as a caller uses them whose computation can refuse a key
// without throwing (an authority that is not plain is not remembered).
TEST(last_value, recall_sees_only_what_was_remembered) {
  last_value<std::string, std::string> memo;
  EXPECT_EQ(memo.recall(std::string_view("x")), nullptr);  // nothing yet, not even the empty key
  EXPECT_EQ(memo.recall(std::string_view("")), nullptr);
  memo.remember(std::string_view("x"), [](std::string& out) { out = "X"; });
  ASSERT_NE(memo.recall(std::string_view("x")), nullptr);
  EXPECT_EQ(*memo.recall(std::string_view("x")), "X");
  EXPECT_EQ(memo.recall(std::string_view("y")), nullptr);
}

struct counter : last_value<int, int> {};

// Each thread has its own state: a memo filled on one thread is not seen on another,
// and the other's work leaves this one's as it was.
TEST(per_thread, each_thread_has_its_own) {
  per_thread<counter>().remember(1, [](int& out) { out = 10; });
  bool other_knew = true;
  std::thread([&other_knew] {
    other_knew = per_thread<counter>().recall(1) != nullptr;
    per_thread<counter>().remember(1, [](int& out) { out = 20; });
  }).join();
  EXPECT_FALSE(other_knew);
  ASSERT_NE(per_thread<counter>().recall(1), nullptr);
  EXPECT_EQ(*per_thread<counter>().recall(1), 10);
}

}  // namespace
}  // namespace ruelle::parse
