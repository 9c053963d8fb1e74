// The Date header's text, formatted at most once a second.
#pragma once

#include <string_view>

namespace ruelle::http {

// The current time as an IMF-fixdate. The view stays valid until the thread's next call.
// Each thread keeps the last second's text (a parse::http_date_memo, per thread).
std::string_view current_http_date();

}  // namespace ruelle::http
