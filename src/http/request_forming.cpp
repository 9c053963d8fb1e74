#include "src/http/request_forming.h"

#include <boost/url/parse.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <cstdint>

#include "src/parse/ascii.h"
#include "src/parse/text_codec.h"

namespace ruelle::http {
namespace {

namespace urls = boost::urls;

// Characters a request target may hold as they are: unreserved, sub-delims, ":", "@",
// "/" and "?". "%", "#", "[" and "]" are decided by encode_target.
bool is_target_char(unsigned char c) {
  if (ascii::is_alnum(static_cast<char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

std::string first_value(std::string_view value) {
  return std::string(ascii::trim_ows(value.substr(0, value.find(','))));
}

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

  // The relative path (without its leading "/") split at every "/", each segment
  // percent-decoded; every one must be UTF-8.
  std::string_view relative(req.url.path);
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty()) {
    for (std::size_t start = 0;;) {
      auto slash = relative.find('/', start);
      auto piece = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
      req.segments.push_back(urls::pct_string_view(piece).decode());
      require_utf8(req.segments.back(), "A path segment");
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
}

}  // namespace

request request_from(const raw_request& raw) {
  request req;
  req.method = std::string(raw.method);
  req.version = raw.version;
  req.headers.reserve(raw.headers.size());
  for (const auto& [name, value] : raw.headers) {
    if (ascii::iequals(name, "transfer-encoding")) continue;
    req.headers.emplace_back(ascii::to_lower(name), std::string(value));
  }
  if (req.method.empty()) throw bad_request_error("The request method is empty");

  const std::string target = encode_target(raw.target);
  if (target.empty() || target.front() != '/') {
    // Absolute form: the target is the requested URL.
    auto parsed = urls::parse_uri(target);
    if (!parsed) throw bad_request_error("Invalid request target \"" + target + "\": " + parsed.error().message());
    fill_url(req, {parsed->scheme(), parsed->authority(), parsed->encoded_path(), parsed->encoded_query(),
                   parsed->has_fragment()});
    return req;
  }

  // Origin form: the target alone must be a URL path and query, or the request is bad;
  // scheme and host come from the forwarding headers, Host, or the listener.
  auto origin = urls::parse_origin_form(target);
  if (!origin) throw bad_request_error("Invalid request target \"" + target + "\": " + origin.error().message());
  const auto proto = req.header("x-forwarded-proto");
  auto host = req.header("x-forwarded-host");
  if (!host) host = req.header("host");
  const std::string scheme = proto ? first_value(*proto) : std::string("http");
  const std::string authority_text = host ? first_value(*host) : std::string(raw.local_authority);
  if (!is_scheme(scheme)) throw std::invalid_argument("Cannot form a URL with the scheme \"" + scheme + "\"");
  auto authority = urls::parse_authority(authority_text);
  if (!authority) {
    throw std::invalid_argument("Cannot form a URL with the host \"" + authority_text + "\": " +
                                authority.error().message());
  }
  fill_url(req, {scheme, *authority, origin->encoded_path(), origin->encoded_query(), origin->has_fragment()});
  return req;
}

}  // namespace ruelle::http
