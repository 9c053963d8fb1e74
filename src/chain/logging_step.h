// The logging step: the outermost layer of the handling chain. It writes one request
// log line per answered request, or, for a failed one, its error entry and its error
// report (console::failed_request), and passes the response or the very same failure on:
// a failure that the inner handler throws, when called or from its work, included.
#pragma once

#include "src/chain/handler.h"
#include "src/console/console.h"

namespace ruelle::chain {

handler logging_step(handler inner, console::console& out);

}  // namespace ruelle::chain
