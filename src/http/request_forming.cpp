#include "src/http/request_forming.h"

#include <boost/url/parse.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/url_view.hpp>
#include <array>
#include <charconv>
#include <cstdint>

#include "src/http/ip_literal_guard.h"
#include "src/parse/ascii.h"
#include "src/parse/text_codec.h"

namespace ruelle::http {
namespace {

namespace urls = boost::urls;

// Characters a request target may hold as they are: unreserved, sub-delims, ":", "@",
// "/" and "?". "%", "#", "[" and "]" are decided by encode_target.
constexpr std::array<bool, 256> target_chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = ascii::is_alnum(static_cast<char>(c));
  for (const char c : std::string_view("-._~:/?@!$&'()*+,;=")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_target_char(unsigned char c) { return target_chars[c]; }

std::string_view first_value(std::string_view value) { return ascii::trim_ows(value.substr(0, value.find(','))); }

bool is_unreserved(char c) {
  return ascii::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Percent-encoding normalisation (RFC 3986 section 6.2.2.2): escapes of unreserved
// characters are decoded, the others get upper-case hexadecimal digits.
// REQUIRES: every "%" starts a valid escape.
std::string normalize_escapes(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%' || i + 2 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = static_cast<char>(ascii::hex_value(s[i + 1]) * 16 + ascii::hex_value(s[i + 2]));
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(hex[static_cast<unsigned char>(c) & 15]);
    }
    i += 2;
  }
  return out;
}

// Removes "." and ".." segments (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto starts = [&](std::string_view p) { return in.substr(0, p.size()) == p; };
  auto pop_last = [&] {
    auto slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (starts("../")) {
      in.remove_prefix(3);
    } else if (starts("./")) {
      in.remove_prefix(2);
    } else if (starts("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (starts("/../")) {
      in.remove_prefix(3);
      pop_last();
    } else if (in == "/..") {
      in = "/";
      pop_last();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto next = in.find('/', 1);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

void require_utf8(std::string_view decoded, std::string_view what) {
  if (find_invalid_utf8(decoded) != std::string_view::npos)
    throw bad_request_error(std::string(what) + " is not valid UTF-8 once percent-decoded");
}

}  // namespace

std::string encode_target(std::string_view target) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // In an absolute-form target the brackets of an IPv6 host stay as written.
  const bool absolute = target.empty() || target.front() != '/';
  bool fragment = false;
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    const auto u = static_cast<unsigned char>(c);
    bool keep = is_target_char(u);
    if (c == '%') keep = i + 2 < target.size() && ascii::is_hex_digit(target[i + 1]) && ascii::is_hex_digit(target[i + 2]);
    if (c == '#') {
      keep = !fragment;
      fragment = true;
    }
    if (c == '[' || c == ']') keep = absolute;
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

namespace {

bool is_scheme(std::string_view s) {
  if (s.empty() || !ascii::is_alpha(s.front())) return false;
  for (char c : s)
    if (!ascii::is_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The parts of the requested URL before normalisation.
struct url_parts {
  std::string_view scheme;
  urls::authority_view authority;
  std::string_view path;   // percent-encoded
  std::string_view query;  // percent-encoded, without "?"
  bool has_fragment = false;
};

// Sets the request's segments: its path without the leading "/", split at every "/",
// each piece decoded into its segment by `decode(piece, segment)`.
template <class Decode>
void split_segments(request& req, Decode decode) {
  std::string_view relative(req.url.path);
  relative.remove_prefix(1);
  // The segments of the request before are written over, so that their storage serves.
  std::size_t count = 0;
  for (std::size_t start = 0; !relative.empty();) {
    const auto slash = relative.find('/', start);
    if (count == req.segments.size()) req.segments.emplace_back();
    decode(relative.substr(start, slash == std::string_view::npos ? slash : slash - start), req.segments[count++]);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  req.segments.resize(count);
}

// Fills the request's URL and segments from the parts, normalised as RFC 3986 section
// 6.2.2 says (case, percent-encoding, dot segments), and checks that path segments and
// query parameters decode as UTF-8.
void fill_url(request& req, const url_parts& parts) {
  std::string path = remove_dot_segments(normalize_escapes(parts.path));
  if (path.empty()) path = "/";
  std::string query = normalize_escapes(parts.query);

  // Every query parameter must decode as UTF-8 (segments are checked below).
  for (std::string_view rest = query; !rest.empty();) {
    auto amp = rest.find('&');
    auto param = rest.substr(0, amp);
    auto eq = param.find('=');
    require_utf8(urls::pct_string_view(param.substr(0, eq)).decode(), "A query parameter");
    if (eq != std::string_view::npos)
      require_utf8(urls::pct_string_view(param.substr(eq + 1)).decode(), "A query parameter");
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
  }
  if (parts.has_fragment) throw bad_request_error("The requested URL has a fragment");
  // Handlers are mounted at "/": a rootless path ("http:page.html") is not "/" followed by
  // a relative path, so no handler can be given one.
  if (path.front() != '/')
    throw bad_request_error("The path \"" + path + "\" of the requested URL does not start with \"/\"");

  req.url.scheme = ascii::to_lower(parts.scheme);
  const auto& authority = parts.authority;
  req.url.userinfo.reset();
  if (authority.has_userinfo()) req.url.userinfo = normalize_escapes(authority.encoded_userinfo());
  // Hexadecimal digits of escapes are upper case, everything else in the host lower case,
  // letters written as escapes included.
  req.url.host = normalize_escapes(authority.encoded_host());
  for (std::size_t i = 0; i < req.url.host.size(); ++i) {
    char& c = req.url.host[i];
    if (c == '%')
      i += 2;
    else
      c = ascii::lower(c);
  }
  req.url.port.reset();
  if (authority.has_port() && !authority.port().empty()) {
    // Read here: the URL library's port_number() wraps some ports past 16 bits into
    // another valid port instead of refusing them.
    const std::string_view digits = authority.port();
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number > 65535)
      throw std::invalid_argument("Invalid port " + std::string(digits) + " in the requested URL");
    req.url.port = static_cast<std::uint16_t>(number);
  }
  req.url.path = std::move(path);
  req.url.query = std::move(query);
  split_segments(req, [](std::string_view piece, std::string& segment) {
    segment = urls::pct_string_view(piece).decode();
    require_utf8(segment, "A path segment");
  });
}

// Sets the request's method, version and headers (the URL is formed afterwards), and
// no body. The header list keeps its storage for the fields.
void take_headers(request& req, const raw_request& raw) {
  req.method = raw.method;
  req.version = raw.version;
  req.body = nullptr;
  // Transfer-Encoding frames the body, which the Request gives already freed of it.
  if (raw.headers.find("transfer-encoding"))
    req.headers.assign(raw.headers, [](std::string_view name) { return name != "transfer-encoding"; });
  else
    req.headers = raw.headers;
  if (req.method.empty()) throw bad_request_error("The request method is empty");
}

// Where an origin-form target's URL gets its scheme and authority: the forwarding
// headers, Host, or the listener. Views into the request's headers or the raw request.
struct url_origin {
  std::string_view scheme;
  std::string_view authority;
};

url_origin origin_of(const request& req, const raw_request& raw) {
  // The first value of a header repeated is in its first entry: no need to join them.
  std::optional<std::string_view> proto, forwarded_host, host;
  for (const auto [name, value] : req.headers) {
    if (name == "host") {
      if (!host) host = value;
    } else if (name == "x-forwarded-host") {
      if (!forwarded_host) forwarded_host = value;
    } else if (name == "x-forwarded-proto") {
      if (!proto) proto = value;
    }
  }
  if (forwarded_host) host = forwarded_host;
  return {proto ? first_value(*proto) : std::string_view("http"),
          host ? first_value(*host) : raw.local_authority};
}

bad_request_error bad_target(const std::string& target, const std::string& reason) {
  return bad_request_error("Invalid request target \"" + target + "\": " + reason);
}

// Forms the URL of any target through the URL grammar.
void form_by_grammar(request& req, const raw_request& raw) {
  const std::string target = encode_target(raw.target);
  if (target.empty() || target.front() != '/') {
    // Absolute form: the target is the requested URL.
    if (has_faulty_ip_literal(authority_of_absolute_target(target)))
      throw bad_target(target, invalid_literal_reason());
    auto parsed = urls::parse_uri(target);
    if (!parsed) throw bad_target(target, parsed.error().message());
    fill_url(req, {parsed->scheme(), parsed->authority(), parsed->encoded_path(), parsed->encoded_query(),
                   parsed->has_fragment()});
    return;
  }

  // Origin form: the target alone must be a URL path and query, or the request is bad.
  auto origin = urls::parse_origin_form(target);
  if (!origin) throw bad_target(target, origin.error().message());
  const url_origin from = origin_of(req, raw);
  if (!is_scheme(from.scheme))
    throw std::invalid_argument("Cannot form a URL with the scheme \"" + std::string(from.scheme) + "\"");
  const auto bad_host = [&](const std::string& reason) {
    return std::invalid_argument("Cannot form a URL with the host \"" + std::string(from.authority) + "\": " + reason);
  };
  if (has_faulty_ip_literal(from.authority)) throw bad_host(invalid_literal_reason());
  auto authority = urls::parse_authority(from.authority);
  if (!authority) throw bad_host(authority.error().message());
  fill_url(req, {from.scheme, *authority, origin->encoded_path(), origin->encoded_query(), origin->has_fragment()});
}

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
      if (!ascii::is_digit(c)) return false;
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
  ascii::lower_in_place(s);
}

// A plain authority: a host of letters, digits, "-" and ".", then perhaps ":" and a port
// of at most 65535. Sets the URL's host (lower-cased) and port. A host that starts with a
// digit must be an IPv4 address: the URL grammar reads an address first and refuses what
// follows one ("1.2.3.4.5"), which the grammar path reports.
bool take_plain_authority(request_url& url, std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (host.empty()) return false;
  for (const char c : host)
    if (!ascii::is_alnum(c) && c != '-' && c != '.') return false;
  if (ascii::is_digit(host.front()) && !is_dotted_quad(host)) return false;
  std::optional<std::uint16_t> port;
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    if (digits.size() > 5) return false;
    std::uint32_t number = 0;
    for (const char c : digits) {
      if (!ascii::is_digit(c)) return false;
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > 65535) return false;
    if (!digits.empty()) port = static_cast<std::uint16_t>(number);
  }
  assign_lowered(url.host, host);
  url.port = port;
  return true;
}

// The common request needs no normalisation: an origin-form target of characters that
// stand for themselves (no escape, no fragment, no dot segment) and a plain authority.
// Then the URL is the target as it stands and each segment is its own decoding, which is
// what the grammar gives. False, with the request's URL and segments untouched, for any
// other request.
bool form_plain(request& req, const raw_request& raw) {
  const std::string_view target = raw.target;
  const std::optional<std::size_t> path_length = plain_path_length(target);
  if (!path_length) return false;
  const std::string_view path = target.substr(0, *path_length);
  const url_origin from = origin_of(req, raw);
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

}  // namespace

void form_request(request& req, const raw_request& raw) {
  take_headers(req, raw);
  if (!form_plain(req, raw)) form_by_grammar(req, raw);
}

request request_from(const raw_request& raw) {
  request req;
  form_request(req, raw);
  return req;
}

request request_from_grammar(const raw_request& raw) {
  request req;
  take_headers(req, raw);
  form_by_grammar(req, raw);
  return req;
}

}  // namespace ruelle::http
