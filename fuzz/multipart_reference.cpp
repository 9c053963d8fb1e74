/*
 * Splits a multipart body, held as one string, into parts, a done flag and a failure text. run()
 * steps from delimiter to delimiter, passing a position that read_headers() and read_value() hand
 * back moved on. Errors leave by exception: failed carries its text, incomplete means the text ran
 * out, and read_multipart() turns both into the failure field. Parts go straight into the result,
 * so those read before an error stay in it.
 */
#include "multipart_reference.h"

#include <optional>
#include <utility>

#include "src/parse/text_codec.h"

namespace fuzz {
namespace {

using ruelle::forms::form_limits;

// The body ends before the reading does: the parser's finish() fails then.
struct incomplete {};
struct failed {
  std::string what;
};

[[noreturn]] void fail(std::string_view message) { throw failed{"MultipartError: " + std::string(message)}; }

bool is_space(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 2616 token bytes, DEL let through.
bool is_name_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x21 && c <= 0x7F && std::string_view("()<>@,;\\\"/[]?={}").find(ch) == std::string_view::npos;
}

std::string decoded(const std::string& bytes) {
  const std::size_t bad = ruelle::parse::find_invalid_utf8(bytes);
  // Goes out without the "MultipartError: " prefix that fail() adds; the offset counts from the
  // start of the name or value, not of the body.
  if (bad != std::string_view::npos) throw failed{"Invalid UTF-8 byte sequence at offset " + std::to_string(bad)};
  return bytes;
}

class reading {
 public:
  reading(std::string_view body, std::string_view boundary, const form_limits& limits)
      : text_("\r\n" + std::string(body)), delimiter_("\r\n--" + std::string(boundary)), limits_(limits) {}

  void run(reference_reading& out) {
    std::size_t at = text_.find(delimiter_);
    if (at == std::string::npos) throw incomplete{};
    for (at += delimiter_.size();;) {
      at = skip_space(at);
      if (byte(at) == '-') {
        if (byte(at + 1) != '-') fail("Failed to parse multipart mime 1");
        at = skip_space(at + 2);
        if (byte(at) != '\r') fail("Failed to parse multipart mime 2");
        if (byte(at + 1) != '\n') fail("Failed to parse multipart mime 1");
        out.done = true;
        return;
      }
      if (byte(at) != '\r') fail("Failed to parse multipart mime 2");
      if (byte(at + 1) != '\n') fail("Failed to parse multipart mime 1");
      // Checked only once a delimiter has proved to open another part: with a limit of 2, two
      // parts and the close delimiter pass, and a third part fails before its headers are read.
      if (out.parts.size() == limits_.parts)
        throw failed{"MultipartError: Form too large: more than " + std::to_string(limits_.parts) + " parts"};
      reference_part part;
      at = read_headers(at + 2, part.headers);
      // Added only when its header block is whole, so a body that ends or fails inside the headers
      // leaves no entry for that part.
      reference_part& added = out.parts.emplace_back(std::move(part));
      const std::size_t end = text_.find(delimiter_, at);
      if (end == std::string::npos) {
        added.content = text_.substr(at, text_.size() - at - held_back(at));
        throw incomplete{};
      }
      added.content = text_.substr(at, end - at);
      added.ended = true;
      at = end + delimiter_.size();
    }
  }

 private:
  char byte(std::size_t at) const {
    if (at >= text_.size()) throw incomplete{};
    return text_[at];
  }

  std::size_t skip_space(std::size_t at) const {
    while (is_space(byte(at))) ++at;
    return at;
  }

  // The longest end of the content from `from` that could begin a delimiter.
  std::size_t held_back(std::size_t from) const {
    // The cap by the content's own length keeps the header block's CRLF out of the match; without
    // it the subtraction in run() could wrap on empty content. For boundary "b" the delimiter has
    // 5 bytes: content "xy\r\n-" fails at k = 4, matches at k = 3, and "xy" is reported.
    for (std::size_t k = std::min(delimiter_.size() - 1, text_.size() - from); k > 0; --k) {
      if (std::string_view(text_).ends_with(std::string_view(delimiter_).substr(0, k))) return k;
    }
    return 0;
  }

  // One more byte of the header block, once it has passed the grammar.
  void count() {
    if (budget_ == 0)
      throw failed{"MultipartError: Form too large: a part header block is longer than " +
                   std::to_string(limits_.header_block_bytes) + " bytes"};
    --budget_;
  }

  // The header block from `at`; returns where the content starts.
  std::size_t read_headers(std::size_t at, std::map<std::string, std::string>& headers) {
    // One budget covers all of a part's header lines and the closing CRLF: "a:b", CRLF, CRLF uses
    // 7.
    budget_ = limits_.header_block_bytes;
    std::optional<std::pair<std::string, std::string>> pending;
    for (;;) {
      // Reading this byte before the pending header is decoded makes a body that ends here
      // incomplete, even when that header holds invalid UTF-8.
      const char first = byte(at);
      if (pending && is_space(first)) {
        count();
        // The folding blanks are counted but not kept: "a: b" followed by a line " c" yields "bc".
        at = read_value(at + 1, pending->second);
        continue;
      }
      if (pending) {
        std::string name = decoded(pending->first);
        headers[std::move(name)] = decoded(pending->second);
        pending.reset();
      }
      if (first == '\r') {
        count();
        if (byte(at + 1) != '\n') fail("Failed to parse multipart mime 1");
        count();
        return at + 2;
      }
      std::string name(1, lower(first));
      count();
      for (++at; byte(at) != ':'; ++at) {
        if (!is_name_byte(byte(at))) fail("Invalid header field name");
        name += lower(byte(at));
        count();
      }
      count();
      pending.emplace(std::move(name), std::string());
      at = read_value(at + 1, pending->second);
    }
  }

  // White space, then value bytes up to a CR, appended to `value`; then CRLF.
  std::size_t read_value(std::size_t at, std::string& value) {
    for (; is_space(byte(at)); ++at) count();
    for (; byte(at) != '\r'; ++at) {
      count();
      value += text_[at];
    }
    count();
    if (byte(at + 1) != '\n') fail("Failed to parse multipart mime 1");
    count();
    return at + 2;
  }

  std::string text_;
  std::string delimiter_;
  form_limits limits_;
  std::size_t budget_ = 0;
};

}  // namespace

reference_reading read_multipart(std::string_view body, std::string_view boundary, const form_limits& limits) {
  reference_reading out;
  try {
    reading(body, boundary, limits).run(out);
  } catch (const incomplete&) {
    out.failure = "MultipartError: Bad multipart ending";
  } catch (const failed& f) {
    out.failure = f.what;
  }
  return out;
}

}  // namespace fuzz
