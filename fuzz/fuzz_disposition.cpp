// The disposition grammar over arbitrary bytes, read as UTF-8 text when they are UTF-8
// and as one character per byte. A failure must mark an empty span inside the value; a
// form-data value must read back the same when its parameters are written again as
// quoted strings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/forms/disposition.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace {

using namespace ruelle;
using namespace ruelle::forms;

void require(bool ok) {
  if (!ok) std::abort();
}

// A backslash before every backslash and control character; no value holds a quotation
// mark, CR or LF, which this grammar cannot quote.
std::u32string quoted(std::u32string_view value) {
  std::u32string out = U"\"";
  for (const char32_t c : value) {
    require(c != U'"' && c != U'\r' && c != U'\n');
    if (c == U'\\' || c <= 0x1F || c == 0x7F) out += U'\\';
    out += c;
  }
  return out + U"\"";
}

void check(std::u32string_view value) {
  disposition d;
  try {
    d = parse_disposition(value);
  } catch (const span_error& e) {
    require(e.length() == 0 && e.start() <= value.size());
    return;
  } catch (const missing_value_error&) {
    return;
  }
  if (d.type != "form-data") {
    require(d.parameters.empty());
    return;
  }
  std::u32string again = U"form-data";
  for (const auto& [name, text] : d.parameters)
    again += U"; " + utf8_chars(name) + U"=" + quoted(utf8_chars(text));
  const disposition back = parse_disposition(again);
  require(back.type == d.type && back.parameters == d.parameters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(latin1_chars(bytes));
  if (find_invalid_utf8(bytes) == std::string_view::npos) check(utf8_chars(bytes));
  return 0;
}
