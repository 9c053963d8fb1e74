// Request forming from an arbitrary method, target and headers. The input is the method,
// a space and the target on its first line, then one header per line ("name:value", white space after the colon
// dropped as the HTTP parser drops it), so Host, X-Forwarded-Proto, X-Forwarded-Host and
// any other header come in any number and order. Checks:
// - the only failures are a bad request and a URL that cannot be formed, each with one of
//   its own texts; an empty method is a bad request;
// - the method is the one sent, byte for byte;
// - a formed path starts with "/", holds no "." or ".." segment and only characters a
//   path may hold, and every escape in path and query is in normal form (upper-case
//   hexadecimal, never an unreserved character);
// - scheme and host carry no upper-case letter outside escapes;
// - the segments are the path's pieces, percent-decoded;
// - the normal form is a fixed point: the formed path and query, sent again as the
//   target, give the very same path, query and segments;
// - the shortcut for plain requests gives exactly what the URL grammar gives, failures
//   included, to the last byte of every failure text;
// - forming into the Request of the input before gives what forming a new one gives, as a
//   session that forms one request after another into the same object relies on.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/http/request_forming.h"

namespace {

using namespace ruelle::http;

void require(bool ok) {
  if (!ok) std::abort();
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

//   pchar = unreserved / pct-encoded / sub-delims / ":" / "@"   (RFC 3986 §3.3)
bool is_pchar(unsigned char c) {
  return is_unreserved(c) ||
         std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Every escape is "%" and two upper-case hexadecimal digits naming a byte that must be
// escaped; every other character satisfies `allowed`.
template <class Allowed>
void require_normal_escapes(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      require(allowed(static_cast<unsigned char>(text[i])));
      continue;
    }
    require(i + 2 < text.size() && is_upper_hex(text[i + 1]) && is_upper_hex(text[i + 2]));
    require(!is_unreserved(static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]))));
    i += 2;
  }
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void check_formed(const request& req) {
  const std::string& path = req.url.path;
  require(!path.empty() && path.front() == '/');
  require_normal_escapes(path, [](unsigned char c) { return c == '/' || is_pchar(c); });
  require_normal_escapes(req.url.query, [](unsigned char c) { return c == '/' || c == '?' || is_pchar(c); });

  std::vector<std::string> pieces;
  for (std::size_t start = 1;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = std::string_view(path).substr(start, slash - start);
    require(piece != "." && piece != "..");
    pieces.push_back(percent_decoded(piece));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (path == "/") pieces.clear();
  require(req.segments == pieces);

  for (const char c : req.url.scheme) require(!(c >= 'A' && c <= 'Z'));
  for (std::size_t i = 0; i < req.url.host.size(); ++i) {
    if (req.url.host[i] == '%')
      i += 2;
    else
      require(!(req.url.host[i] >= 'A' && req.url.host[i] <= 'Z'));
  }
}

// The formed path and query as an origin-form target again: nothing may change.
void check_fixed_point(const request& req) {
  const std::string target = req.path_and_query();
  raw_request again;
  again.method = "GET";
  again.target = target;
  again.headers = {{"Host", "h"}};
  const request second = request_from(again);
  require(second.url.path == req.url.path && second.url.query == req.url.query);
  require(second.segments == req.segments);
}

// What forming gave: the URL and segments, or the failure's kind and text.
std::string described(const request& req) {
  std::string out = req.method + "|" + req.url.scheme + "|" + (req.url.userinfo ? "@" + *req.url.userinfo : "-") +
                    "|" + req.url.host + "|" + (req.url.port ? std::to_string(*req.url.port) : "-") + "|" +
                    req.url.path + "|" + req.url.query;
  for (const auto& segment : req.segments) out += "|" + segment;
  return out;
}

// The headers as formed, after the URL and segments.
std::string described_with_headers(const request& req) {
  std::string out = described(req);
  for (const auto& [name, value] : req.headers) out += "|" + std::string(name) + ":" + std::string(value);
  return out;
}

// Forms into the Request left by the previous input, described or with its failure.
std::string reused_outcome(raw_request raw) {
  static request reused;
  try {
    form_request(reused, raw);
    return described_with_headers(reused);
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string grammar_outcome(const raw_request& raw) {
  try {
    return described(request_from_grammar(raw));
  } catch (const bad_request_error& e) {
    return std::string("bad request: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("no URL: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  raw_request raw;
  raw.local_authority = "127.0.0.1:8123";
  const std::size_t end_of_target = input.find('\n');
  const std::string_view request_line = input.substr(0, end_of_target);
  const std::size_t space = request_line.find(' ');
  raw.method = request_line.substr(0, space);
  raw.target = space == std::string_view::npos ? std::string_view() : request_line.substr(space + 1);
  for (std::size_t at = end_of_target; at != std::string_view::npos;) {
    const std::size_t next = input.find('\n', at + 1);
    const std::string_view line = input.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    raw.headers.add(line.substr(0, colon), value);
  }

  const std::string grammar = grammar_outcome(raw);
  const std::string reused = reused_outcome(raw);
  request req;
  try {
    req = request_from(raw);
  } catch (const bad_request_error& e) {
    require(reused == e.what());
    require(grammar == std::string("bad request: ") + e.what());
    require(raw.method.empty() == (std::string_view(e.what()) == "The request method is empty"));
    require(starts_with_any(e.what(), {"The request method is empty", "Invalid request target \"",
                                       "A query parameter is not valid UTF-8", "A path segment is not valid UTF-8",
                                       "The requested URL has a fragment", "The path \""}));
    return 0;
  } catch (const std::invalid_argument& e) {
    require(reused == e.what());
    require(grammar == std::string("no URL: ") + e.what());
    require(starts_with_any(e.what(), {"Cannot form a URL with the scheme \"",
                                       "Cannot form a URL with the host \"", "Invalid port "}));
    return 0;
  }
  require(req.method == raw.method);
  require(described(req) == grammar);
  require(described_with_headers(req) == reused);
  check_formed(req);
  check_fixed_point(req);
  return 0;
}
