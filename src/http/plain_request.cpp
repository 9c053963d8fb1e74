#include "src/http/plain_request.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "src/http/url_normal_form.h"
#include "src/parse/ascii.h"
#include "src/parse/last_value.h"
#include "src/parse/per_thread.h"

namespace ruelle::http {
namespace {

// The length of an origin-form target's path when the target is plain: every character
// stands for itself and no segment of the path is "." or "..". One pass over the target;
// nullopt for a target that is not plain.
std::optional<std::size_t> plain_path_length(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  const auto is_dot_segment = [](std::string_view segment) { return segment == "." || segment == ".."; };
  std::size_t segment_start = 1;
  std::size_t i = 1;
  for (; i < target.size(); ++i) {
    const char c = target[i];
    if (!is_target_char(static_cast<unsigned char>(c))) return std::nullopt;
    if (c == '/' || c == '?') {
      if (is_dot_segment(target.substr(segment_start, i - segment_start))) return std::nullopt;
      if (c == '?') break;
      segment_start = i + 1;
    }
  }
  if (i == target.size()) {
    if (is_dot_segment(target.substr(segment_start))) return std::nullopt;
    return i;
  }
  for (std::size_t q = i + 1; q < target.size(); ++q)  // the query
    if (!is_target_char(static_cast<unsigned char>(target[q]))) return std::nullopt;
  return i;
}

// True for four decimal octets joined by ".", each "0" or a number up to 255 without a
// leading zero.
bool is_dotted_quad(std::string_view host) {
  int octets = 0;
  for (std::size_t start = 0; start <= host.size(); ++octets) {
    const auto dot = std::min(host.find('.', start), host.size());
    const auto octet = host.substr(start, dot - start);
    if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet.front() == '0')) return false;
    int value = 0;
    for (const char c : octet) {
      if (!parse::ascii::is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    start = dot + 1;
  }
  return octets == 4;
}

// Sets `s` to `text` lower-cased. The scheme and host of a connection's requests repeat:
// when `s` holds the same bytes already, they are lower case (the URL's scheme and host
// always are), and the copy is skipped.
void assign_lowered(std::string& s, std::string_view text) {
  if (s == text) return;
  s = text;
  parse::ascii::lower_in_place(s);
}

// A plain authority: a host of letters, digits, "-" and ".", then perhaps ":" and a port
// of at most 65535. Sets the URL's host (lower-cased) and port. A host that starts with a
// digit must be an IPv4 address: the URL grammar reads an address first and refuses what
// follows one ("1.2.3.4.5"), which the grammar path reports.
bool read_plain_authority(request_url& url, std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (host.empty()) return false;
  for (const char c : host)
    if (!parse::ascii::is_alnum(c) && c != '-' && c != '.') return false;
  if (parse::ascii::is_digit(host.front()) && !is_dotted_quad(host)) return false;
  std::optional<std::uint16_t> port;
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    if (digits.size() > 5) return false;
    std::uint32_t number = 0;
    for (const char c : digits) {
      if (!parse::ascii::is_digit(c)) return false;
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > 65535) return false;
    if (!digits.empty()) port = static_cast<std::uint16_t>(number);
  }
  assign_lowered(url.host, host);
  url.port = port;
  return true;
}

// The clients of a server send the same Host request after request: each thread keeps
// the last plain authority read and what it gave.
struct authority_parts {
  std::string host;
  std::optional<std::uint16_t> port;
};
struct authority_memo : parse::last_value<std::string, authority_parts> {};

// read_plain_authority through the thread's memo (an authority that is not plain is not kept).
bool take_plain_authority(request_url& url, std::string_view text) {
  authority_memo& memo = parse::per_thread<authority_memo>();
  if (const authority_parts* kept = memo.recall(text)) {
    assign_lowered(url.host, kept->host);
    url.port = kept->port;
    return true;
  }
  if (!read_plain_authority(url, text)) return false;
  memo.remember(text, [&url](authority_parts& parts) {
    parts.host = url.host;
    parts.port = url.port;
  });
  return true;
}

}  // namespace

// Then the URL is the target as it stands and each segment is its own decoding, which is
// what the grammar gives.
bool form_plain(request& req, std::string_view target, const url_origin& from) {
  const std::optional<std::size_t> path_length = plain_path_length(target);
  if (!path_length) return false;
  const std::string_view path = target.substr(0, *path_length);
  if (!is_scheme(from.scheme)) return false;
  request_url& url = req.url;
  if (!take_plain_authority(url, from.authority)) return false;
  assign_lowered(url.scheme, from.scheme);
  url.userinfo.reset();
  url.path = path;
  url.query = *path_length == target.size() ? std::string_view() : target.substr(*path_length + 1);
  split_segments(req, [](std::string_view piece, std::string& segment) { segment = piece; });
  return true;
}

}  // namespace ruelle::http
