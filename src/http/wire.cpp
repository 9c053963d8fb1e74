#include "src/http/wire.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>

#include "src/parse/ascii.h"
#include "src/parse/media_type.h"

namespace ruelle::http {
namespace {

struct default_header {
  std::string_view name, value;
};
constexpr default_header default_headers[] = {
    {"content-type", "text/plain; charset=utf-8"},
    {"x-frame-options", "SAMEORIGIN"},
    {"x-content-type-options", "nosniff"},
    {"x-xss-protection", "1; mode=block"},
};

}  // namespace

std::string_view reason_phrase(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Requested range not satisfiable";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

bool needs_chunked(const response& res) {
  const int s = res.status();
  if (s < 200 || s == 204 || s == 304 || has_header(res.headers(), "content-length")) return false;
  if (auto type = res.header("content-type")) {
    try {
      auto m = parse_media_type_bytes(*type);
      if (m.type == "multipart" && m.subtype == "byteranges") return false;
    } catch (const std::exception&) {
      // A content type that is no media type is not multipart/byteranges.
    }
  }
  return true;
}

bool accepts_gzip(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return false;
  std::string_view rest = *accept_encoding;
  for (;;) {
    auto comma = rest.find(',');
    if (ascii::iequals(ascii::trim_ows(rest.substr(0, comma)), "gzip")) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool use_gzip(const response& res, bool chunked, std::optional<std::string_view> accept_encoding) {
  return chunked && accepts_gzip(accept_encoding) && !has_header(res.headers(), "content-encoding");
}

void write_head(std::string& out, const response& res, const head_options& options) {
  // One pass over the response's headers learns which defaults it overrides and how long
  // the head will be; the head is then copied into place without growing the buffer again.
  constexpr std::size_t defaults = std::size(default_headers);
  bool given[defaults + 2] = {};  // the defaults, then x-powered-by and date
  // The status line without its reason and the lines added after the response's own
  // take at most 160 bytes besides the date.
  std::size_t length = 160 + options.date.size();
  for (const auto& [name, value] : res.headers()) {
    length += name.size() + value.size() + 4;
    for (std::size_t i = 0; i < defaults; ++i) given[i] = given[i] || name == default_headers[i].name;
    given[defaults] = given[defaults] || name == "x-powered-by";
    given[defaults + 1] = given[defaults + 1] || name == "date";
  }
  for (const auto& d : default_headers) length += d.name.size() + d.value.size() + 4;
  const std::string_view reason = reason_phrase(res.status());
  length += reason.size();

  const std::size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  const auto put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
  const auto line = [&put](std::string_view name, std::string_view value) {
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  };
  put(options.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  at = std::to_chars(at, at + 12, res.status()).ptr;
  put(" ");
  put(reason);
  put("\r\n");
  for (std::size_t i = 0; i < defaults; ++i)
    if (!given[i]) line(default_headers[i].name, default_headers[i].value);
  for (const auto& [name, value] : res.headers()) line(name, value);
  if (!given[defaults]) line("x-powered-by", "ruelle");
  if (!given[defaults + 1]) line("date", options.date);
  if (options.chunked) line("transfer-encoding", "chunked");
  if (options.gzip) line("content-encoding", "gzip");
  if (options.connection == connection_header::keep_alive) line("connection", "keep-alive");
  if (options.connection == connection_header::close) line("connection", "close");
  put("\r\n");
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

struct gzip_encoder::state {
  z_stream z{};
};

gzip_encoder::gzip_encoder() : state_(std::make_unique<state>()) {
  // 15 + 16: the largest window with a gzip wrapper.
  if (deflateInit2(&state_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Cannot start gzip compression");
}

gzip_encoder::~gzip_encoder() { deflateEnd(&state_->z); }

std::string gzip_encoder::run(std::string_view data, int flush) {
  auto& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip compression failed");
    out.append(buf, sizeof buf - z.avail_out);
  } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return out;
}

std::string gzip_encoder::feed(std::string_view data) { return run(data, Z_NO_FLUSH); }
std::string gzip_encoder::finish() { return run({}, Z_FINISH); }

}  // namespace ruelle::http
