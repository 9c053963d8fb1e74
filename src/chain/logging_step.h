// The logging step: the outermost layer of the handling chain. It writes one request
// log line per answered request, or one error entry per failed one, and passes the
// response or the very same failure on.
#pragma once

#include "src/chain/handler.h"
#include "src/console/console.h"

namespace ruelle::http {

handler logging_step(handler inner, console& out);

}  // namespace ruelle::http
