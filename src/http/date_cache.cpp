#include "src/http/date_cache.h"

#include <chrono>

#include "src/parse/http_date.h"

namespace ruelle::http {

std::string_view current_http_date() {
  // One event-loop thread writes the Date header; its text changes once a second.
  static parse::http_date_memo memo;
  return memo.text(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace ruelle::http
