// The cascade: tries its handlers in order; a response whose status is one of the
// fall-through statuses is dropped and the next handler is tried. The last handler's
// response is final whatever its status. Failures pass on at once.
#pragma once

#include <vector>

#include "src/chain/handler.h"

namespace ruelle::chain {

handler cascade(std::vector<handler> handlers, std::vector<int> fall_through = {404, 405});

}  // namespace ruelle::chain
