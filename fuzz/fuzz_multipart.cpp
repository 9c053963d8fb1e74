// The multipart parser over arbitrary bodies and boundaries. The first 8 bytes of the
// input seed the sizes of the pieces in which the body is fed; the next byte is the
// boundary's length (bits 0-4), followed by the boundary; then two bytes set the limits on
// parts (64 when bit 7 is set, else bits 0-3) and on a header block's size (64 KiB when bit
// 7 is set, else 4 times bits 0-6); the rest is the body. Checks:
// - fed whole, the body is reported exactly as a plain reading of it says
//   (multipart_reference.h): the same part headers, names and values, the same contents,
//   the same end or the same failure;
// - fed in pieces, the body is reported exactly as when fed whole;
// - need_more comes only with the input used up, and content pieces are never empty;
// - a part's content holds no delimiter, and the body holds the content followed by one;
// - the only failures are multipart and UTF-8 decoding failures; the disposition and
//   content-type of every part fail only with their own diagnostics.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "multipart_reference.h"
#include "src/forms/disposition.h"
#include "src/forms/multipart_parser.h"
#include "src/parse/media_type.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace {

using namespace ruelle;
using namespace ruelle::forms;
using event = multipart_parser::event;

void require(bool ok) {
  if (!ok) std::abort();
}

// The field selection and the charset rule's parsing of one part's headers.
void select(const part_headers& headers) {
  try {
    (void)form_field_name(headers);
  } catch (const parse::span_error& e) {
    require(e.length() == 0 && e.start() <= e.value().size());
  } catch (const missing_value_error&) {
  }
  if (const auto type = headers.find("content-type"); type != headers.end()) {
    try {
      (void)parse::parse_media_type_utf8(type->second);
    } catch (const parse::span_error&) {
    }
  }
}

struct outcome {
  std::string rendering;
  std::vector<std::string> contents;
  std::size_t ended = 0;  // the first `ended` contents are followed by a delimiter
};

void render_headers(std::string& out, const auto& headers) {
  out += "H";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
}

outcome run(std::string_view body, std::string_view boundary, const form_limits& limits,
            const std::vector<std::size_t>& sizes) {
  multipart_parser parser(boundary, limits);
  outcome out;
  std::string* content = nullptr;
  try {
    std::size_t at = 0, piece = 0;
    bool done = false;
    while (!done && at < body.size()) {
      const std::size_t size = sizes.empty() ? body.size() : sizes[piece++ % sizes.size()];
      std::string_view input = body.substr(at, size);
      at += input.size();
      for (;;) {
        const event e = parser.next(input);
        if (e == event::need_more) {
          require(input.empty());
          break;
        }
        if (e == event::done) {
          require(input.empty());
          out.rendering += "D";
          done = true;
          break;
        }
        if (e == event::headers) {
          render_headers(out.rendering, parser.headers());
          select(parser.headers());
          content = &out.contents.emplace_back();
        } else if (e == event::content) {
          require(!parser.content().empty() && content != nullptr);
          content->append(parser.content());
        } else {
          out.rendering += "E";
          ++out.ended;
          content = nullptr;
        }
      }
    }
    parser.finish();
  } catch (const multipart_error& e) {
    out.rendering += "!";
    out.rendering += e.what();
  } catch (const parse::decode_error& e) {
    out.rendering += "!";
    out.rendering += e.what();
  }
  return out;
}

outcome reference(std::string_view body, std::string_view boundary, const form_limits& limits) {
  const fuzz::reference_reading reading = fuzz::read_multipart(body, boundary, limits);
  outcome out;
  for (const auto& part : reading.parts) {
    render_headers(out.rendering, part.headers);
    out.contents.push_back(part.content);
    if (part.ended) {
      out.rendering += "E";
      ++out.ended;
    }
  }
  if (reading.done) out.rendering += "D";
  if (!reading.failure.empty()) out.rendering += "!" + reading.failure;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::uint64_t seed;
  std::memcpy(&seed, data, 8);
  const std::size_t boundary_size = data[8] & 31;
  if (size < 9 + boundary_size + 2) return 0;
  const std::string_view boundary(reinterpret_cast<const char*>(data) + 9, boundary_size);
  const std::uint8_t parts = data[9 + boundary_size], block = data[10 + boundary_size];
  form_limits limits;
  if (!(parts & 0x80)) limits.parts = parts & 15;
  if (!(block & 0x80)) limits.header_block_bytes = 4 * std::size_t(block & 0x7F);
  const std::size_t head = 11 + boundary_size;
  const std::string_view body(reinterpret_cast<const char*>(data) + head, size - head);
  const std::string delimiter = "\r\n--" + std::string(boundary);

  std::vector<std::size_t> sizes;
  for (int i = 0; i < 16; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    sizes.push_back(1 + (seed >> 33) % 24);
  }

  const outcome whole = run(body, boundary, limits, {});
  const outcome plain = reference(body, boundary, limits);
  require(whole.rendering == plain.rendering && whole.contents == plain.contents);
  const outcome pieces = run(body, boundary, limits, sizes);
  require(pieces.rendering == whole.rendering && pieces.contents == whole.contents);
  for (std::size_t i = 0; i < whole.contents.size(); ++i) {
    require(whole.contents[i].find(delimiter) == std::string::npos);
    if (i < whole.ended) require(body.find(whole.contents[i] + delimiter) != std::string_view::npos);
  }
  return 0;
}
