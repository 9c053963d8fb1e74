#include "src/http/failure_trace.h"

namespace ruelle::http {

std::string stack_block_of(const std::exception_ptr&) { return {}; }

}  // namespace ruelle::http
