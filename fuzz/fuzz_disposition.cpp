// The disposition grammar over arbitrary bytes, read as UTF-8 text when they are UTF-8
// and as one character per byte. Checks:
// - the parser takes exactly what a plain reading of the grammar in this target takes,
//   fails in the same way (a ";" without a name, or a span failure), and gives the same
//   type and parameters;
// - a failure marks an empty span inside the value;
// - a form-data value reads back the same when its parameters are written again as
//   quoted strings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/forms/disposition.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"
#include "value_reading.h"

namespace {

using namespace ruelle;
using namespace ruelle::forms;

void require(bool ok) {
  if (!ok) std::abort();
}

// The grammar read again, character by character:
//   disposition   = LWS token *( ";" LWS token "=" ( token / quoted-string ) LWS )
//   quoted-string = DQUOTE *( qchar / "\" ctl ) DQUOTE   ; qchar: not DQUOTE, not a ctl
//   ctl           = U+0000-U+001F or U+007F, but not LF or CR
// (LWS and token as value_reading.h reads them), stopping after a type other than
// "form-data"; in a value, a backslash before any character but a line terminator (LF,
// CR, U+2028, U+2029) stands for that character. The result: ";" for a ";" without a
// name, "?" for any other failure (neither can be a type), else the type and each
// parameter as "|name=value".
class reference_reading : public fuzz::value_reading {
 public:
  using value_reading::value_reading;

  std::string read() {
    skip_lws();
    std::u32string type;
    if (!token(type)) return "?";
    std::string out = parse::to_utf8(type);
    if (out != "form-data") return out;
    std::vector<std::pair<std::string, std::string>> parameters;
    while (literal(U';')) {
      skip_lws();
      std::u32string name, value;
      if (!token(name)) return ";";
      if (!literal(U'=') || (!token(value) && !quoted(value))) return "?";
      skip_lws();
      put(parameters, parse::to_utf8(name), parse::to_utf8(value));
    }
    if (!at_end()) return "?";
    for (const auto& [name, value] : parameters) out += "|" + name + "=" + value;
    return out;
  }

 private:
  static bool is_ctl(char32_t c) { return c < 0x20 || c == 0x7F; }
  static bool ends_line(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }
  static void put(std::vector<std::pair<std::string, std::string>>& parameters, std::string name,
                  std::string value) {
    for (auto& parameter : parameters) {
      if (parameter.first == name) {
        parameter.second = std::move(value);
        return;
      }
    }
    parameters.emplace_back(std::move(name), std::move(value));
  }

  // The grammar decides where the string ends (a backslash pairs only with a ctl); the
  // value then takes every backslash pair but one before a line terminator as its second
  // character.
  bool quoted(std::u32string& out) {
    if (at_ == v_.size() || v_[at_] != U'"') return false;
    std::size_t end = at_ + 1;
    for (;; ++end) {
      if (end == v_.size()) return false;
      if (v_[end] == U'"') break;
      if (v_[end] == U'\\' && end + 1 < v_.size() && is_ctl(v_[end + 1]) && !ends_line(v_[end + 1]))
        ++end;
      else if (is_ctl(v_[end]))
        return false;
    }
    out.clear();
    for (std::size_t i = at_ + 1; i < end; ++i) {
      if (v_[i] == U'\\' && i + 1 < end && !ends_line(v_[i + 1])) ++i;
      out += v_[i];
    }
    at_ = end + 1;
    return true;
  }
};

// A backslash before every backslash and control character; no value holds a quotation
// mark, CR or LF, which this grammar cannot quote.
std::u32string quoted(std::u32string_view value) {
  std::u32string out = U"\"";
  for (const char32_t c : value) {
    require(c != U'"' && c != U'\r' && c != U'\n');
    if (c == U'\\' || c <= 0x1F || c == 0x7F) out += U'\\';
    out += c;
  }
  return out + U"\"";
}

void check(std::u32string_view value) {
  const std::string expected = reference_reading(value).read();
  disposition d;
  try {
    d = parse_disposition(value);
  } catch (const parse::span_error& e) {
    require(expected == "?");
    require(e.length() == 0 && e.start() <= value.size());
    return;
  } catch (const missing_value_error&) {
    require(expected == ";");
    return;
  }
  std::string got = d.type;
  for (const auto& [name, text] : d.parameters) got += "|" + name + "=" + text;
  require(got == expected);
  if (d.type != "form-data") {
    require(d.parameters.empty());
    return;
  }
  std::u32string again = U"form-data";
  for (const auto& [name, text] : d.parameters)
    again += U"; " + parse::utf8_chars(name) + U"=" + quoted(parse::utf8_chars(text));
  const disposition back = parse_disposition(again);
  require(back.type == d.type && back.parameters == d.parameters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(parse::latin1_chars(bytes));
  if (parse::find_invalid_utf8(bytes) == std::string_view::npos) check(parse::utf8_chars(bytes));
  return 0;
}
