#include "src/http/date_cache.h"

#include <chrono>

#include "src/parse/http_date.h"

namespace ruelle::http {

std::string_view current_http_date() {
  // One event-loop thread formats the date; the text changes once a second.
  static std::chrono::sys_seconds cached_at{};
  static char text[64];
  static std::size_t length = 0;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != cached_at || length == 0) {
    length = format_http_date(now, text, sizeof text);
    cached_at = now;
  }
  return {text, length};
}

}  // namespace ruelle::http
