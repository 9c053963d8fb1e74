// The console's word on a registration that the user store failed: the client gets its
// "Erreur : ..." reply and the request its "[200]" log line as always, and the operator an
// error report on standard error, so that sign-ups failing on a broken store (missing,
// not writable, not JSON, not lockable) do not pass for successes.
#pragma once

#include <exception>

#include "src/http/request.h"

namespace ruelle {

// Reports, on the process console and paced by the process's pacer, that the store
// sequence of the registration `request` failed with `failure`. Call it on the event loop.
void report_store_fault(const http::request& request, const std::exception_ptr& failure);

}  // namespace ruelle
