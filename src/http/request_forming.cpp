#include "src/http/request_forming.h"

#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <cstdint>
#include <optional>

#include "src/http/ip_literal_guard.h"
#include "src/http/plain_request.h"
#include "src/http/url_normal_form.h"
#include "src/parse/ascii.h"
#include "src/parse/text_codec.h"

namespace ruelle::http {
namespace {

namespace urls = boost::urls;

// The two ways forming fails, each thrown here alone: a request whose method or target
// cannot be used, and one whose URL cannot be formed from its scheme and host.
[[noreturn]] void fail_bad_request(const std::string& what) { throw bad_request_error(what); }
[[noreturn]] void fail_no_url(const std::string& what) { throw std::invalid_argument(what); }

[[noreturn]] void fail_bad_target(const std::string& target, const std::string& reason) {
  fail_bad_request("Invalid request target \"" + target + "\": " + reason);
}

std::string_view first_value(std::string_view value) {
  return parse::ascii::trim_ows(value.substr(0, value.find(',')));
}

void require_utf8(std::string_view decoded, std::string_view what) {
  if (parse::find_invalid_utf8(decoded) != std::string_view::npos)
    fail_bad_request(std::string(what) + " is not valid UTF-8 once percent-decoded");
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
  if (parts.has_fragment) fail_bad_request("The requested URL has a fragment");
  // Handlers are mounted at "/": a rootless path ("http:page.html") is not "/" followed by
  // a relative path, so no handler can be given one.
  if (path.front() != '/')
    fail_bad_request("The path \"" + path + "\" of the requested URL does not start with \"/\"");

  req.url.scheme = parse::ascii::to_lower(parts.scheme);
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
      c = parse::ascii::lower(c);
  }
  req.url.port.reset();
  if (authority.has_port() && !authority.port().empty()) {
    // Read here: the URL library's port_number() wraps some ports past 16 bits into
    // another valid port instead of refusing them.
    const std::string_view digits = authority.port();
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number > 65535)
      fail_no_url("Invalid port " + std::string(digits) + " in the requested URL");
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
// no body. The headers are taken from `raw`, which keeps the storage the Request's list
// had: the usual list changes hands without a copy.
void take_headers(request& req, raw_request& raw) {
  req.method = raw.method;
  req.version = raw.version;
  req.body = nullptr;
  // Transfer-Encoding frames the body, which the Request gives already freed of it.
  if (raw.headers.find("transfer-encoding"))
    req.headers.assign(raw.headers, [](std::string_view name) { return name != "transfer-encoding"; });
  else
    req.headers.swap(raw.headers);
  if (req.method.empty()) fail_bad_request("The request method is empty");
}

// Where an origin-form target's URL gets its scheme and authority: the forwarding
// headers, Host, or the listener.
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
  return {proto ? first_value(*proto) : std::string_view("http"), host ? first_value(*host) : raw.local_authority};
}

// Forms the URL of any target through the URL grammar.
void form_by_grammar(request& req, const raw_request& raw) {
  const std::string target = encode_target(raw.target);
  if (target.empty() || target.front() != '/') {
    // Absolute form: the target is the requested URL.
    if (has_faulty_ip_literal(authority_of_absolute_target(target)))
      fail_bad_target(target, invalid_literal_reason());
    auto parsed = urls::parse_uri(target);
    if (!parsed) fail_bad_target(target, parsed.error().message());
    fill_url(req, {parsed->scheme(), parsed->authority(), parsed->encoded_path(), parsed->encoded_query(),
                   parsed->has_fragment()});
    return;
  }

  // Origin form: the target alone must be a URL path and query, or the request is bad.
  auto origin = urls::parse_origin_form(target);
  if (!origin) fail_bad_target(target, origin.error().message());
  const url_origin from = origin_of(req, raw);
  if (!is_scheme(from.scheme))
    fail_no_url("Cannot form a URL with the scheme \"" + std::string(from.scheme) + "\"");
  const auto fail_bad_host = [&](const std::string& reason) {
    fail_no_url("Cannot form a URL with the host \"" + std::string(from.authority) + "\": " + reason);
  };
  if (has_faulty_ip_literal(from.authority)) fail_bad_host(invalid_literal_reason());
  auto authority = urls::parse_authority(from.authority);
  if (!authority) fail_bad_host(authority.error().message());
  fill_url(req,
           {from.scheme, *authority, origin->encoded_path(), origin->encoded_query(), origin->has_fragment()});
}

}  // namespace

void form_request(request& req, raw_request& raw) {
  take_headers(req, raw);
  if (!form_plain(req, raw.target, origin_of(req, raw))) form_by_grammar(req, raw);
}

request request_from(raw_request raw) {
  request req;
  form_request(req, raw);
  return req;
}

request request_from_grammar(raw_request raw) {
  request req;
  take_headers(req, raw);
  form_by_grammar(req, raw);
  return req;
}

}  // namespace ruelle::http
