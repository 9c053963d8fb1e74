/*
 * Measures the interval from the last report, not the last failure, so steady failures still get
 * reported.
 */
#include "src/console/report_pacer.h"

#include <utility>

namespace ruelle::console {

std::optional<std::uint64_t> report_pacer::on_failure(clock::time_point now) {
  if (last_report_ && now - *last_report_ < interval) {
    ++unreported_;
    return std::nullopt;
  }
  last_report_ = now;
  return std::exchange(unreported_, 0);
}

}  // namespace ruelle::console
