// User-store texts from arbitrary bytes. A text the reader takes must be written in a
// form that reads back to the very same written text (nothing lost or changed on the
// second round), and the one-pass compact writer must give exactly the tree's bytes; a
// text it refuses must fail with the reader's error, whose text is valid UTF-8, never
// otherwise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/parse/text_codec.h"
#include "src/store/compact_document.h"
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
  } catch (const json_error& e) {
    require(ruelle::find_invalid_utf8(e.what()) == std::string_view::npos);
    try {
      compact_document{std::string(text)};
    } catch (const json_error& again) {
      require(std::string_view(again.what()) == e.what());
      return 0;
    }
    std::abort();
  }
  require(written.find('\0') == std::string::npos);
  require(compact_document(std::string(text)).text() == written);
  require(write_json(parse_json(written)) == written);
  return 0;
}
