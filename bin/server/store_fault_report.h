// The console's word on a registration that the user store failed: the client gets its
// "Erreur : ..." reply and the request its "[200]" log line as always, and the operator an
// error report on standard error, so that sign-ups failing on a broken store (missing,
// not writable, not JSON, not lockable) do not pass for successes.
#pragma once

#include <exception>

#include "src/console/console.h"
#include "src/console/report_pacer.h"
#include "src/http/request.h"

namespace ruelle {

// Reports, on `out` and paced by its own pacer, that the store sequence of a registration
// failed. One for the server, made by main; used on the event loop only.
class store_fault_report {
 public:
  explicit store_fault_report(console::console& out) : out_(out) {}
  // The store sequence of the registration `request` failed with `failure`.
  void operator()(const http::request& request, const std::exception_ptr& failure);

 private:
  console::console& out_;
  console::report_pacer pacer_;
};

}  // namespace ruelle
