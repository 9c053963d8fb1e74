// The If-Modified-Since fast reader against the full HTTP-date grammar, on arbitrary
// bytes. Both are private to http_date.cpp, so this target compiles that file into itself
// and calls each one alone (its own build links no other copy of it). Checks:
// - what the fast reader takes, the grammar reads as the very same instant;
// - what the grammar reads in the usual form ("Sun, 06 Nov 1994 08:49:37 GMT", 29 bytes),
//   the fast reader takes too, so no well-formed usual date pays for the grammar;
// - parse_http_date gives what the grammar gives: the same instant, or the same failure
//   of the same kind with the same text.
#include "src/parse/http_date.cpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

using namespace ruelle::parse;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// An instant, or the kind of failure and its text.
using outcome = std::variant<ruelle::parse::sys_seconds, std::string>;

template <class Read>
outcome run(Read read) {
  try {
    return read();
  } catch (const ruelle::parse::format_error& e) {
    return std::string("format: ") + e.what();
  } catch (const ruelle::parse::span_error& e) {
    return std::string("span: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruelle;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const outcome grammar = run([&] { return run_parser("HTTP date", latin1_chars(value), read_http_date); });
  const std::optional<sys_seconds> fast = read_usual_form(value);
  if (fast) require(std::holds_alternative<sys_seconds>(grammar) && std::get<sys_seconds>(grammar) == *fast);
  if (std::holds_alternative<sys_seconds>(grammar) && size == 29 && value.substr(3, 2) == ", ")
    require(fast.has_value());
  require(run([&] { return parse::parse_http_date(value); }) == grammar);
  return 0;
}
