// Paces the error reports of a burst, so that a failure repeated many times a second (a
// store broken under a steady flow of sign-ups, descriptors that run short under a flood
// of connections) writes one report a second rather than one per failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace ruelle::console {

// The first failure is reported at once; a later one only once `interval` has passed
// since the last report, and that report counts the failures left unreported in between.
// Pure: the caller gives the time. Not thread-safe (one thread's alone).
class report_pacer {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds interval{1};

  // For a failure at `now`: nullopt when it is only counted, else the count of failures
  // left unreported since the last report (0 for the first of a burst).
  std::optional<std::uint64_t> on_failure(clock::time_point now);

 private:
  std::optional<clock::time_point> last_report_;
  std::uint64_t unreported_ = 0;
};

}  // namespace ruelle::console
