// HTTP dates from arbitrary bytes. A parsed date from year 1000 on must be written and
// read back to the same instant; a failure must be one of the two kinds, with the parser's prefix and a
// span inside the value.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"
#include "src/parse/http_date.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruelle;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sys_seconds t;
  try {
    t = parse_http_date(bytes);
  } catch (const span_error& e) {
    require(e.start() <= size && e.length() <= size - e.start());
    require(e.message().starts_with("Invalid HTTP date: "));
    require(find_invalid_utf8(e.what()) == std::string_view::npos);
    return 0;
  } catch (const format_error& e) {
    require(e.message().starts_with("Invalid HTTP date \""));
    return 0;
  }
  char buffer[http_date_max_length];
  const std::size_t n = format_http_date(t, buffer, sizeof buffer);
  // Years are written without padding, so only years 1000-9999 come back in the
  // four-digit form the parser requires; 0000-0999 are written shorter.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(t)};
  if (date.year() >= std::chrono::year{1000}) {
    require(n == 29);
    require(parse_http_date(std::string_view(buffer, n)) == t);
  } else {
    require(n < 29);
  }
  return 0;
}
