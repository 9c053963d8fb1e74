/*
 * Walks a cursor through a header value and turns misses into exceptions. Both forms of scan go
 * through matched, which moves the cursor and records the match that last_match and fail read
 * later. Span failures meet in fail_span, which adds the parser's name and throws a span_error,
 * whose text draw_diagnostic draws. fail_format takes a separate way and quotes the value instead
 * of marking a place in it.
 */
#include "src/parse/scanner.h"

#include <array>

#include "src/parse/text_codec.h"

namespace ruelle::parse {

namespace {

constexpr std::size_t npos = std::u32string_view::npos;

// "Error on line 1, column N: message" — header values are always one line.
std::string position_line(std::string_view message, std::size_t start) {
  std::string line = "Error on line 1, column ";
  line += std::to_string(start + 1);
  line += ": ";
  line += message;
  return line;
}

std::size_t match_token(std::u32string_view rest) {
  std::size_t n = 0;
  while (n < rest.size() && is_token_char(rest[n])) ++n;
  // A token needs at least one character; returning 0 here would count as an empty match and let
  // scan succeed.
  return n == 0 ? npos : n;
}

// A literal as expectation failures name it: in quotation marks, with backslashes
// doubled and quotation marks escaped.
std::string quote_literal(std::u32string_view literal) {
  std::string out = "\"";
  for (char32_t c : literal) {
    if (c == U'\\' || c == U'"') out += '\\';
    append_utf8(out, c);
  }
  out += '"';
  return out;
}

}  // namespace

// The base class is initialised before the members, so the diagnostic is drawn from value and
// message before they are moved away.
span_error::span_error(std::u32string value, std::string message, std::size_t start, std::size_t length)
    : std::runtime_error(draw_diagnostic(value, message, start, length)),
      value_(std::move(value)),
      message_(std::move(message)),
      start_(start),
      length_(length) {}

format_error::format_error(std::string message)
    : std::runtime_error("FormatError: " + message), message_(std::move(message)) {}

std::string draw_diagnostic(std::u32string_view value, std::string_view message, std::size_t start,
                            std::size_t length) {
  std::size_t spaces = start;
  std::size_t carets = length;
  // Turns the span from characters into drawn columns. For "a", tab, "b" with start 2 and length
  // 1, the tab adds 3 to spaces, so the caret stands under the b at offset 5, while the position
  // line still says column 3.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != U'\t') continue;
    // A tab is drawn as four spaces: three more columns than its one position.
    if (i < start) {
      spaces += 3;
    } else if (i - start < length) {
      carets += 3;
    }
  }
  // An empty span, as a failed expect gives, still gets one caret; at the end of the value it
  // stands just past the last character.
  if (carets == 0) carets = 1;

  std::string out = position_line(message, start);
  out.reserve(out.size() + value.size() + spaces + carets + 40);
  out += "\n  \u2577\n1 \u2502 ";
  for (char32_t c : value) {
    if (c == U'\t') {
      out += "    ";
    } else {
      append_utf8(out, c);
    }
  }
  out += "\n  \u2502 ";
  out.append(spaces, ' ');
  out.append(carets, '^');
  out += "\n  \u2575";
  return out;
}

bool is_token_char(char32_t c) noexcept {
  // Characters beyond ASCII belong to tokens, as in the negated class of token_pattern. That
  // source text is only quoted in failures, so a change here must be made there too.
  if (c > 0x7F) return true;
  if (c <= 0x20 || c == 0x7F) return false;
  switch (c) {
    case U'(':
    case U')':
    case U'<':
    case U'>':
    case U'@':
    case U',':
    case U';':
    case U':':
    case U'\\':
    case U'"':
    case U'/':
    case U'[':
    case U']':
    case U'?':
    case U'=':
    case U'{':
    case U'}':
      return false;
    default:
      return true;
  }
}

const pattern token_pattern{R"([^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+)", &match_token};

bool value_scanner::matched(std::size_t length) {
  if (length == npos) {
    has_last_ = false;
    return false;
  }
  // The start must be taken before the cursor moves; afterwards start plus length equals the
  // cursor, which is what last_match and fail check.
  last_start_ = cursor_;
  last_length_ = length;
  has_last_ = true;
  cursor_ += length;
  return true;
}

bool value_scanner::scan(std::u32string_view literal) {
  const std::u32string_view rest = value_.substr(cursor_);
  return matched(rest.starts_with(literal) ? literal.size() : npos);
}

bool value_scanner::scan(const pattern& p) { return matched(p.match(value_.substr(cursor_))); }

void value_scanner::expect(std::u32string_view literal, std::optional<std::string_view> name) {
  if (scan(literal)) return;
  if (name) fail_expected(*name);
  fail_expected(quote_literal(literal));
}

void value_scanner::expect(const pattern& p, std::optional<std::string_view> name) {
  if (scan(p)) return;
  if (name) fail_expected(*name);
  std::string what = "/";
  what += p.source;
  what += '/';
  fail_expected(what);
}

void value_scanner::expect_end() {
  if (!at_end()) fail_expected("no more input");
}

void value_scanner::fail(std::string_view message) const {
  // After "25" matched at position 5 the cursor is 7, so the failure marks 5 with length 2; after
  // a miss it marks the cursor alone.
  const bool counts = has_last_ && last_start_ + last_length_ == cursor_;
  if (counts) fail_span(message, last_start_, last_length_);
  fail_span(message, cursor_, 0);
}

void value_scanner::fail_expected(std::string_view what) const {
  std::string message = "expected ";
  message += what;
  message += '.';
  fail_span(message, cursor_, 0);
}

void value_scanner::fail_span(std::string_view message, std::size_t start, std::size_t length) const {
  std::string text;
  if (!parser_name_.empty()) {
    text = "Invalid ";
    text += parser_name_;
    text += ": ";
  }
  text += message;
  // The exception gets its own copy because value_ is a view, whose characters may be gone when
  // the failure is caught.
  throw span_error(std::u32string(value_), std::move(text), start, length);
}

void value_scanner::fail_format(std::string_view message) const {
  std::string text;
  if (!parser_name_.empty()) {
    text = "Invalid ";
    text += parser_name_;
    text += " \"";
    text += to_utf8(value_);
    text += "\": ";
  }
  text += message;
  throw format_error(std::move(text));
}

std::u32string_view value_scanner::last_match() const noexcept {
  if (!has_last_ || last_start_ + last_length_ != cursor_) return {};
  // The view points into the scanned value, not into the scanner, so it stays readable after later
  // scans while that value lives.
  return value_.substr(last_start_, last_length_);
}

std::u32string latin1_chars(std::string_view bytes) {
  std::u32string chars(bytes.size(), U'\0');
  // Without the cast, a byte such as 0xE9 would be sign-extended where char is signed, giving
  // 0xFFFFFFE9 instead of U+00E9.
  for (std::size_t i = 0; i < bytes.size(); ++i) chars[i] = static_cast<unsigned char>(bytes[i]);
  return chars;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace ruelle::parse
