/*
 * Brings URL text to one spelling through separate passes, each building a new string.
 * encode_target leaves every "%" in front of two hex digits, which normalize_escapes relies on, as
 * it does not check the digits itself. Dot segments are matched literally, so "%2e" counts as a
 * dot only once normalize_escapes has decoded it.
 */
#include "src/http/url_normal_form.h"

#include "src/parse/ascii.h"

namespace ruelle::http {
namespace {

bool is_unreserved(char c) { return parse::ascii::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

constexpr char hex_digits[] = "0123456789ABCDEF";

}  // namespace

bool is_scheme(std::string_view s) noexcept {
  if (s.empty() || !parse::ascii::is_alpha(s.front())) return false;
  for (char c : s)
    if (!parse::ascii::is_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::string encode_target(std::string_view target) {
  // In an absolute-form target the brackets of an IPv6 host stay as written.
  const bool absolute = target.empty() || target.front() != '/';
  bool fragment = false;
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    // Unsigned, so that a byte above 127 gives a valid table index and a high nibble of 0 to 15.
    const auto u = static_cast<unsigned char>(c);
    // "%", "#" and brackets are outside the table; the tests below override its answer for them. A
    // lone "%4" becomes "%254".
    bool keep = is_target_char(u);
    if (c == '%')
      keep = i + 2 < target.size() && parse::ascii::is_hex_digit(target[i + 1]) &&
             parse::ascii::is_hex_digit(target[i + 2]);
    if (c == '#') {
      keep = !fragment;
      fragment = true;
    }
    if (c == '[' || c == ']') keep = absolute;
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex_digits[u >> 4]);
      out.push_back(hex_digits[u & 15]);
    }
  }
  return out;
}

std::string normalize_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%' || i + 2 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    // "%7e" gives 7 * 16 + 14 = 126, "~", and is decoded; "%2f" gives "/", which is reserved, and
    // becomes "%2F".
    const char c = static_cast<char>(parse::ascii::hex_value(s[i + 1]) * 16 + parse::ascii::hex_value(s[i + 2]));
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex_digits[static_cast<unsigned char>(c) >> 4]);
      out.push_back(hex_digits[static_cast<unsigned char>(c) & 15]);
    }
    // Steps over both digits, so decoded output is never read again: "%2541" stays as it is.
    i += 2;
  }
  return out;
}

std::string remove_dot_segments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto starts = [&](std::string_view p) { return in.substr(0, p.size()) == p; };
  auto pop_last = [&] {
    auto slash = out.rfind('/');
    // Drops the last segment with its slash; with nothing left to drop, out stays empty, so
    // "/../a" gives "/a".
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (starts("../")) {
      in.remove_prefix(3);
    } else if (starts("./")) {  // NOLINT(bugprone-branch-clone): the steps are the RFC's, one each
      in.remove_prefix(2);
    } else if (starts("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (starts("/../")) {
      // Leaves the closing slash to start the next segment: for "/a/b/../c", out goes from "/a/b"
      // to "/a", then takes "/c".
      in.remove_prefix(3);
      pop_last();
    } else if (in == "/..") {
      in = "/";
      pop_last();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips a leading slash, so each round consumes at least one character and the
      // loop ends.
      auto next = in.find('/', 1);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace ruelle::http
