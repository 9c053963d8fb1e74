// The console's word on a registration that the user store failed: the client gets its
// "Erreur : ..." reply and the request its "[200]" log line as always, and the operator an
// error report on standard error, so that sign-ups failing on a broken store (missing,
// not writable, not JSON, not lockable) do not pass for successes.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "src/http/request.h"

namespace ruelle {

// Paces the reports of a burst, so that a store broken under a steady flow of sign-ups
// writes one report a second rather than one per registration: the first failure is
// reported at once; a later one only once `interval` has passed since the last report,
// and that report counts the failures left unreported in between. Pure: the caller gives
// the time. Not thread-safe (the event loop's alone).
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

// Reports, on the process console and paced by the process's pacer, that the store
// sequence of the registration `request` failed with `failure`. Call it on the event loop.
void report_store_fault(const http::request& request, const std::exception_ptr& failure);

}  // namespace ruelle
