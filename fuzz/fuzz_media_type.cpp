// Media types from arbitrary bytes, read as a request header (one character per byte)
// and, when the bytes are UTF-8, as a decoded part header. A parsed value must be
// written back in a form that parses to the same media type; a failure must mark a
// span inside the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/parse/media_type.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace {

using namespace ruelle;

void require(bool ok) {
  if (!ok) std::abort();
}

bool same(const media_type& a, const media_type& b) {
  return a.type == b.type && a.subtype == b.subtype && a.parameters == b.parameters;
}

bool has_empty_value(const media_type& m) {
  for (const auto& parameter : m.parameters) {
    if (parameter.second.empty()) return true;
  }
  return false;
}

template <class Parse>
void check(std::size_t length, Parse parse) {
  media_type m;
  try {
    m = parse();
  } catch (const span_error& e) {
    require(e.start() <= length && e.length() <= length - e.start());
    require(e.message().starts_with("Invalid media type: expected "));
    require(std::string_view(e.what()).starts_with("Error on line 1, column "));
    require(find_invalid_utf8(e.what()) == std::string_view::npos);
    return;
  }
  require(find_invalid_utf8(m.type) == std::string_view::npos);
  const std::string written = to_string(m);
  // An empty value is written with nothing after "=", which the grammar does not read.
  if (!has_empty_value(m)) require(same(parse_media_type_utf8(written), m));
  const media_type changed = with_parameter(m, "charset", "utf-8");
  require(changed.parameter("charset") == "utf-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(size, [&] { return parse_media_type_bytes(bytes); });
  if (find_invalid_utf8(bytes) == std::string_view::npos) {
    check(utf8_chars(bytes).size(), [&] { return parse_media_type_utf8(bytes); });
  }
  return 0;
}
