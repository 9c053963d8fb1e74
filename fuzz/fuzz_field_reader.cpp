// The field reader with the form's limits, over a body that arrives in pieces the fuzzer
// chooses. The first byte is the boundary's length (bits 0-4), followed by the boundary;
// then three bytes set the limits: a field's content (4096 when bit 7 is set, else bits
// 0-6), the parts (64 when bit 7 is set, else bits 0-3) and a header block (64 KiB when bit
// 7 is set, else 4 times bits 0-6); then a byte n and n bytes give the sizes of the pieces
// (each 1 to 256, taken in turn; the whole body at once when n is 0); the rest is the body.
// Checks against a plain reading of the body (multipart_reference.h) and the field
// selection:
// - the fields are those parts whose disposition names a form field, in body order, each
//   with its whole content and its content-type, and no other part;
// - the reading fails where the plain reading does, with its text, or earlier with the
//   field selection's failure or "a field value is longer than N bytes" at a field whose
//   content passes the limit;
// - after a failure, the next call fails again with the same text.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "multipart_reference.h"
#include "src/forms/disposition.h"
#include "src/forms/field_reader.h"

namespace {

namespace asio = boost::asio;
using namespace ruelle::forms;

void require(bool ok) {
  if (!ok) std::abort();
}

// The body in the given sizes, taken in turn; then the empty piece that ends it.
class split_body final : public ruelle::http::body_source {
 public:
  split_body(std::string_view body, std::vector<std::size_t> sizes) : rest_(body), sizes_(std::move(sizes)) {}

  asio::awaitable<std::string_view> read_some() override {
    const std::size_t size = sizes_.empty() ? rest_.size() : sizes_[next_++ % sizes_.size()];
    const std::string_view piece = rest_.substr(0, size);
    rest_.remove_prefix(piece.size());
    co_return piece;
  }

 private:
  std::string_view rest_;
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
};

std::string render(const form_field& field) {
  std::string out = "|" + field.name + "=" + field.content;
  if (field.content_type) out += "(" + *field.content_type + ")";
  return out;
}

// The fields read, then "!" and the failure's text; "?" when the call after a failure
// does not fail again with the same text.
asio::awaitable<void> read_all(field_reader& reader, std::string& out) {
  std::string failure;
  try {
    while (const std::optional<form_field> field = co_await reader.next()) out += render(*field);
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  out += "!" + failure;
  try {
    co_await reader.next();
    out += "?";
  } catch (const std::exception& again) {
    if (again.what() != failure) out += "?";
  }
}

std::string expected(std::string_view body, std::string_view boundary, const form_limits& limits) {
  const fuzz::reference_reading reading = fuzz::read_multipart(body, boundary, limits);
  std::string out;
  for (const fuzz::reference_part& part : reading.parts) {
    part_headers headers(part.headers.begin(), part.headers.end());
    std::optional<std::string> name;
    try {
      name = form_field_name(headers);
    } catch (const std::exception& e) {
      return out + "!" + e.what();
    }
    if (!name) continue;
    if (part.content.size() > limits.value_bytes)
      return out + "!MultipartError: Form too large: a field value is longer than " +
             std::to_string(limits.value_bytes) + " bytes";
    if (!part.ended) break;
    const auto type = headers.find("content-type");
    out += render({*name, part.content, type == headers.end() ? std::nullopt : std::optional(type->second)});
  }
  if (!reading.failure.empty()) out += "!" + reading.failure;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::size_t boundary_size = data[0] & 31;
  if (input.size() < 1 + boundary_size + 4) return 0;
  const std::string_view boundary = input.substr(1, boundary_size);
  input.remove_prefix(1 + boundary_size);
  form_limits limits;
  const auto limit = [&](std::size_t& value, unsigned mask, std::size_t scale) {
    const auto b = static_cast<unsigned char>(input[0]);
    if (!(b & 0x80)) value = (b & mask) * scale;
    input.remove_prefix(1);
  };
  limit(limits.value_bytes, 0x7F, 1);
  limit(limits.parts, 0x0F, 1);
  limit(limits.header_block_bytes, 0x7F, 4);
  const std::size_t pieces = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < pieces; ++i) sizes.push_back(1 + static_cast<unsigned char>(input[1 + i]));
  const std::string_view body = input.substr(1 + pieces);

  split_body source(body, std::move(sizes));
  field_reader reader(source, boundary, limits);
  std::string got;
  asio::io_context io;
  asio::co_spawn(io, read_all(reader, got), asio::detached);
  io.run();
  require(got == expected(body, boundary, limits));
  return 0;
}
