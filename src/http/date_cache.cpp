/*
 * Gives the current time as Date header text from a memo kept per thread.
 */
#include "src/http/date_cache.h"

#include <chrono>

#include "src/parse/http_date.h"
#include "src/parse/per_thread.h"

namespace ruelle::http {
namespace {

struct current_date_memo : parse::http_date_memo {};

}  // namespace

std::string_view current_http_date() {
  // Floored so that calls within one second ask for the same text.
  return parse::per_thread<current_date_memo>().text(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace ruelle::http
