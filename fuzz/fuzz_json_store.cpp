// User-store texts from arbitrary bytes. A text the reader takes must be written in a
// form that reads back to the very same written text (nothing lost or changed on the
// second round); a text it refuses must fail with the reader's error, never otherwise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/store/json_document.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruelle::store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string written;
  try {
    written = write_json(parse_json(text));
  } catch (const json_error&) {
    return 0;
  }
  require(written.find('\0') == std::string::npos);
  require(write_json(parse_json(written)) == written);
  return 0;
}
