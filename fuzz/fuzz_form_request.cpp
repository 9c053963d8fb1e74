// The form test (form_test): the boundary taken from a request's Content-Type, on to the
// multipart parser. The first byte's bit 0 chooses how the input is taken:
// - clear: the rest is a Content-Type value written by the fuzzer; a form it finds must
//   be multipart/form-data with a boundary, and the parser must start on that boundary;
// - set: the second byte chooses how a Content-Type is written (bits 0-1: the case of type
//   and subtype; bit 2: the case of "boundary"; bit 3: quote the boundary even when it is
//   a token; bit 4: another parameter first; bit 5: an earlier boundary, replaced by the
//   later; bit 6: another subtype; bit 7: no boundary), the third is the boundary's length
//   (bits 0-4), then the boundary's bytes (CR and LF dropped), and the rest a field's
//   content. The form must be found exactly when the value is multipart/form-data with a
//   boundary, with the very bytes written, and a body built on that boundary must read
//   back as one field with that content.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/forms/form_request.h"
#include "src/forms/multipart_parser.h"
#include "src/parse/scanner.h"

namespace {

using namespace ruelle;
using namespace ruelle::forms;

void require(bool ok) {
  if (!ok) std::abort();
}

std::optional<form_request> tested(std::string_view content_type) {
  http::request request;
  request.method = "POST";
  request.headers.add("host", "h");
  request.headers.add("content-type", content_type);
  return form_test(request);
}

bool is_token(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return !text.empty();
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || b < 0x20 || b == 0x7F) out += '\\';
    out += c;
  }
  return out + "\"";
}

// The field read from `body` on `boundary`: its content, or nullopt when the body is not
// read as one part that ends with the body.
std::optional<std::string> one_field(std::string_view body, std::string_view boundary) {
  multipart_parser parser(boundary);
  std::string content;
  int parts = 0;
  try {
    for (;;) {
      const auto e = parser.next(body);
      if (e == multipart_parser::event::done) break;
      if (e == multipart_parser::event::need_more) {
        parser.finish();
        break;
      }
      if (e == multipart_parser::event::headers) ++parts;
      if (e == multipart_parser::event::content) content += parser.content();
    }
  } catch (const multipart_error&) {
    return std::nullopt;
  }
  if (parts != 1) return std::nullopt;
  return content;
}

void check_written(std::string_view input) {
  if (input.size() < 2) return;
  const auto style = static_cast<unsigned char>(input[0]);
  const std::size_t length = std::min<std::size_t>(input[1] & 31, input.size() - 2);
  std::string boundary;
  for (const char c : input.substr(2, length))
    if (c != '\r' && c != '\n') boundary += c;
  const std::string_view content = input.substr(2 + length);

  static constexpr std::string_view types[] = {"multipart/form-data", "Multipart/Form-Data", "MULTIPART/FORM-DATA",
                                               "multipart/FORM-data"};
  std::string value(types[style & 3]);
  if (style & 0x40) value += "x";
  const std::string name = style & 4 ? "BoUnDaRy" : "boundary";
  if (style & 0x10) value += "; charset=utf-8";
  if (style & 0x20) value += "; " + name + "=earlier";
  if (!(style & 0x80))
    value += "; " + name + "=" + (style & 8 || !is_token(boundary) ? quoted(boundary) : boundary);
  const bool is_form = !(style & 0x40) && (!(style & 0x80) || (style & 0x20));
  const std::string expected = style & 0x80 ? "earlier" : boundary;

  const std::optional<form_request> form = tested(value);
  require(form.has_value() == is_form);
  if (!form) return;
  require(form->boundary == expected);

  const std::string delimiter = "\r\n--" + expected;
  const std::string body = "--" + expected + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" +
                           std::string(content) + delimiter + "--\r\n";
  if (body.find(delimiter, 2) != body.size() - delimiter.size() - 4) return;  // the content holds a delimiter
  require(one_field(body, form->boundary) == content);
}

void check_any(std::string_view value) {
  std::optional<form_request> form;
  try {
    form = tested(value);
  } catch (const parse::span_error& e) {
    require(e.message().starts_with("Invalid media type: "));
    return;
  }
  if (!form) return;
  require(form->type.type == "multipart" && form->type.subtype == "form-data" && form->type.parameter("boundary"));
  const std::string body = "--" + form->boundary + "--\r\n";
  multipart_parser parser(form->boundary);
  std::string_view rest = body;
  require(parser.next(rest) == multipart_parser::event::done);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    check_written(rest);
  else
    check_any(rest);
  return 0;
}
