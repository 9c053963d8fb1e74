#include "bin/server/store_fault_report.h"

#include "src/chain/handler.h"
#include "src/console/console_format.h"
#include "src/store/user_store.h"

namespace ruelle {

void store_fault_report::operator()(const http::request& request, const std::exception_ptr& failure) {
  const auto unreported = pacer_.on_failure(console::report_pacer::clock::now());
  if (!unreported) return;
  // The store as the next sequence would find it: the one that failed, but for a store
  // that appeared or went in between.
  out_.report(console::store_failure_message(request.method, request.path_and_query(), store::locate_store(),
                                             *unreported, chain::failure_text(failure)),
              failure);
}

}  // namespace ruelle
