#include "src/http/wire.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "src/parse/ascii.h"
#include "src/parse/media_type.h"

namespace ruelle::http {
namespace {

struct default_header {
  std::string_view name, line;  // the whole line, "name: value\r\n"
};
constexpr default_header default_headers[] = {
    {"content-type", "content-type: text/plain; charset=utf-8\r\n"},
    {"x-frame-options", "x-frame-options: SAMEORIGIN\r\n"},
    {"x-content-type-options", "x-content-type-options: nosniff\r\n"},
    {"x-xss-protection", "x-xss-protection: 1; mode=block\r\n"},
    {"x-powered-by", "x-powered-by: ruelle\r\n"},
};
constexpr std::size_t powered_by = 4;  // sent after the response's own headers
// One bit for the length of each name above and of "date" (all below 32): a name of
// another length overrides none, and is not compared with them.
constexpr std::uint32_t default_name_lengths = [] {
  std::uint32_t lengths = std::uint32_t{1} << std::string_view("date").size();
  for (const auto& d : default_headers) lengths |= std::uint32_t{1} << d.name.size();
  return lengths;
}();

}  // namespace

std::string_view reason_phrase(int status) noexcept {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Requested range not satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

bool needs_chunked(const response& res) {
  const int s = res.status();
  if (s < 200 || s == 204 || s == 304 || has_header(res.headers(), "content-length")) return false;
  if (auto type = res.header("content-type")) {
    try {
      auto m = parse::parse_media_type_bytes(*type);
      if (m.type == "multipart" && m.subtype == "byteranges") return false;
    } catch (const std::exception&) {
      // A content type that is no media type is not multipart/byteranges.
    }
  }
  return true;
}

void write_head(std::string& out, const response& res, const head_options& options) {
  // One pass over the response's headers learns which defaults it overrides and how long
  // the head will be; the head is then copied into place without growing the buffer again.
  constexpr std::size_t defaults = std::size(default_headers);
  bool given[defaults + 1] = {};  // the defaults, then date
  std::size_t length = 0;
  for (const auto& [name, value] : res.headers()) {
    length += name.size() + value.size() + 4;
    if (name.size() >= 32 || !(default_name_lengths >> name.size() & 1)) continue;  // a length no default has
    for (std::size_t i = 0; i < defaults; ++i) given[i] = given[i] || name == default_headers[i].name;
    given[defaults] = given[defaults] || name == "date";
  }
  for (const auto& d : default_headers) length += d.line.size();
  const std::string_view reason = reason_phrase(res.status());
  // The status line without its reason and the lines added after the response's own
  // take at most 128 bytes besides the date.
  length += reason.size() + options.date.size() + 128;

  const std::size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  const auto put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
  const auto end_line = [&at] {
    *at++ = '\r';
    *at++ = '\n';
  };
  put(options.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  at = std::to_chars(at, at + 12, res.status()).ptr;
  *at++ = ' ';
  put(reason);
  end_line();
  for (std::size_t i = 0; i < powered_by; ++i)
    if (!given[i]) put(default_headers[i].line);
  for (const auto& [name, value] : res.headers()) {
    put(name);
    *at++ = ':';
    *at++ = ' ';
    put(value);
    end_line();
  }
  if (!given[powered_by]) put(default_headers[powered_by].line);
  if (!given[defaults]) {
    put("date: ");
    put(options.date);
    end_line();
  }
  if (options.chunked) put("transfer-encoding: chunked\r\n");
  if (options.connection == connection_header::keep_alive) put("connection: keep-alive\r\n");
  if (options.connection == connection_header::close) put("connection: close\r\n");
  end_line();
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void append_chunk(std::string& out, std::string_view data) {
  if (data.empty()) return;
  static constexpr char hex[] = "0123456789abcdef";
  char size[17];
  int n = 0;
  for (auto v = data.size(); v > 0; v >>= 4) size[n++] = hex[v & 15];
  while (n > 0) out.push_back(size[--n]);
  out += "\r\n";
  out += data;
  out += "\r\n";
}

}  // namespace ruelle::http
