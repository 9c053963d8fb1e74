#include "src/console/report_pacer.h"

#include <gtest/gtest.h>

#include <optional>

namespace ruelle::console {
namespace {

using namespace std::chrono_literals;

// A burst is reported by its first failure, then once a second, each report counting the
// failures left unreported since the one before.
TEST(report_pacer, a_burst_gives_one_report_a_second_with_the_count_in_between) {
  report_pacer pacer;
  const report_pacer::clock::time_point start{};
  struct row {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> want;
  };
  const row rows[] = {
      {0ms, 0},  // the first failure, at once
      {1ms, std::nullopt},
      {500ms, std::nullopt},
      {999ms, std::nullopt},
      {1000ms, 3},  // a second after the last report: the three in between
      {1001ms, std::nullopt},
      {5000ms, 1},  // after a quiet spell: the one left from before
      {6000ms, 0},
  };
  for (const row& r : rows) EXPECT_EQ(pacer.on_failure(start + r.at), r.want) << r.at.count() << " ms";
}

}  // namespace
}  // namespace ruelle::console
