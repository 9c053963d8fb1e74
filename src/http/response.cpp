#include "src/http/response.h"

#include <algorithm>
#include <stdexcept>

#include "src/parse/ascii.h"
#include "src/parse/media_type.h"

namespace ruelle::http {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The body's length when it has one: texts and byte lists do, nothing has 0, streams
// (files included) have none.
std::optional<std::uint64_t> body_length(const body& b) {
  if (std::holds_alternative<std::monostate>(b)) return 0;
  if (auto* t = std::get_if<text_body>(&b)) return t->text.size();
  if (auto* by = std::get_if<bytes_body>(&b)) return by->bytes.size();
  return std::nullopt;
}

// A text that is not plain ASCII carries the UTF-8 encoding marker.
bool has_encoding_marker(const body& b) {
  auto* t = std::get_if<text_body>(&b);
  return t && !is_ascii(t->text);
}

bool same_charset(const header_list& headers, bool marker) {
  if (!marker) return true;
  const std::string* type = find_header(headers, "content-type");
  if (!type) return false;
  const parse::media_type parsed = parse::parse_media_type_bytes(*type);
  auto charset = parsed.parameter("charset");
  return charset && (parse::ascii::iequals(*charset, "utf-8") || parse::ascii::iequals(*charset, "csutf8"));
}

}  // namespace

response::response(int status, header_list headers, body b) : status_(status), body_(std::move(b)) {
  if (status < 100) throw std::invalid_argument("Invalid status code: " + std::to_string(status) + ".");
  bool given_any = !headers.empty();
  for (auto& h : headers) parse::ascii::lower_in_place(h.first);

  const bool marker = has_encoding_marker(body_);
  const bool same = same_charset(headers, marker);
  const auto length = body_length(body_);
  // Only a body of known length has its content-length checked: a file's answer (whose
  // length the body does not tell) is not searched for one.
  const std::string* given_length =
      length ? find_header(headers, "content-length") : nullptr;  // valid until the list changes
  const bool has_length = given_length != nullptr;

  if (same && (!length || (given_length && *given_length == std::to_string(*length)))) {
    headers_ = std::move(headers);
    return;
  }
  if (same && *length == 0 && !given_any) {
    headers_ = {{"content-length", "0"}};
    return;
  }
  if (!same) {
    if (const std::string* type = find_header(headers, "content-type")) {
      std::string normal =
          to_string(parse::with_parameter(parse::parse_media_type_bytes(*type), "charset", "utf-8"));
      erase_header(headers, "content-type");
      headers.emplace_back("content-type", std::move(normal));
    } else {
      headers.emplace_back("content-type", "application/octet-stream; charset=utf-8");
    }
  }
  if (length) {
    const std::string* coding = find_header(headers, "transfer-encoding");
    const bool keep_given = *length == 0 && has_length;
    if (!keep_given && !(coding && !parse::ascii::iequals(*coding, "identity"))) {
      if (has_length) erase_header(headers, "content-length");
      headers.emplace_back("content-length", std::to_string(*length));
    }
  }
  headers_ = std::move(headers);
}

std::optional<std::string> response::header(std::string_view name) const { return joined_values(headers_, name); }

response internal_error_response() {
  return response(500, {{"content-type", "text/plain"}}, text_body{"Internal Server Error"});
}

}  // namespace ruelle::http
