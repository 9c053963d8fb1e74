// A push parser for a multipart body (RFC 2046 §5.1.1, as used by multipart/form-data,
// RFC 7578). It does no I/O: the caller feeds it the bytes it has and it reports one
// event at a time, or asks for more.
//
//   body        = preamble delimiter *( SP / HTAB ) CRLF part
//                 *( delimiter *( SP / HTAB ) CRLF part )
//                 delimiter "--" *( SP / HTAB ) CRLF epilogue
//   delimiter   = CRLF "--" boundary      ; the body reads as though it began with CRLF
//   part        = *( header-line ) CRLF content
//   header-line = first-byte *name-byte ":" *( SP / HTAB ) *value-byte CRLF
//                 *( 1*( SP / HTAB ) *value-byte CRLF )          ; folding
//
// Memory: content is never kept. It is reported in pieces that point into the caller's
// bytes, and only a partial delimiter at the end of the bytes fed so far is held back
// (and that is a prefix of the delimiter, so no copy of it is needed). The preamble and
// the epilogue are dropped as they pass. Header lines of the current part are kept whole,
// and a header block longer than the limit fails, so what is kept is bounded by
// form_limits::header_block_bytes. Finding the delimiter takes time linear in the body
// size.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/forms/form_limits.h"
#include "src/forms/kept_failure.h"

namespace ruelle::forms {

// A malformed multipart body. what() is "MultipartError: " + message(); the messages are
// "Failed to parse multipart mime 1", "Failed to parse multipart mime 2",
// "Invalid header field name" and "Bad multipart ending" (and those of form_too_large).
class multipart_error : public std::runtime_error {
 public:
  explicit multipart_error(std::string_view message);
  std::string_view message() const noexcept;
};

// A body past one of the form's limits, a multipart failure of its own kind. message()
// names the limit, with the number in force:
//   "Form too large: a field value is longer than N bytes"
//   "Form too large: a part header block is longer than N bytes"
//   "Form too large: more than N parts"
class form_too_large : public multipart_error {
 public:
  enum class limit { value, header_block, parts };
  form_too_large(limit which, const form_limits& limits);
};

// A part's headers: names lower-cased, values UTF-8; a later header of the same name
// replaced the earlier one.
using part_headers = std::map<std::string, std::string, std::less<>>;

class multipart_parser {
 public:
  enum class event {
    need_more,  // `input` is used up: feed more bytes, or call finish() at the end of the body
    headers,    // the current part's header block is complete: see headers()
    content,    // a piece of the current part's content: see content()
    part_end,   // the current part's content is complete (a delimiter followed)
    done,       // the close delimiter and its CRLF are complete; `input` is used up, and
                // later bytes (the epilogue) are ignored
  };

  // `boundary`: the boundary's bytes (one byte per character). The delimiter is
  // CRLF "--" boundary. Of `limits`, the header block size and the number of parts apply.
  explicit multipart_parser(std::string_view boundary, const form_limits& limits = {});

  // Consumes bytes from the front of `input` (advancing it) up to the next event and
  // returns it. Several events may come out of the same bytes: call again with what is
  // left of `input` (possibly empty) until need_more or done. After done, every call
  // consumes all of `input` and returns done again.
  // Throws multipart_error for a malformed body, decode_error (the UTF-8 decoder's text)
  // for a header name or value that is not UTF-8, and form_too_large when a part's header
  // block goes past its limit (at the first byte past it) or a part past the last allowed
  // one starts (at the LF after its delimiter). A byte is checked against the grammar
  // before it is counted. Once it has thrown, every later call throws the same failure.
  event next(std::string_view& input);

  // Call when the body has ended and next() returned need_more (or done).
  // Throws multipart_error "Bad multipart ending" unless the body is complete.
  void finish();

  // Valid after event::headers, until the next part's header block starts.
  const part_headers& headers() const noexcept { return headers_; }
  // Valid after event::content, until the next call to next(); points into the `input`
  // given to next() or into this parser, and is never empty.
  std::string_view content() const noexcept { return content_; }
  bool is_done() const noexcept { return state_ == state::done; }

 private:
  enum class state {
    preamble,            // looking for the first delimiter; bytes are dropped
    after_delimiter,     // skipping SP / HTAB after a delimiter
    after_delimiter_cr,  // CR seen after a delimiter: LF must follow
    close_dash,          // "-" seen after a delimiter: "-" must follow
    close_space,         // skipping SP / HTAB after the close delimiter
    close_cr,            // CR seen after the close delimiter: LF must follow
    line_start,          // at the start of a header line (or of a folded continuation)
    header_name,         // inside a header name
    value_space,         // skipping SP / HTAB before a value or a continuation
    header_value,        // inside a header value
    header_value_cr,     // CR at the end of a header line: LF must follow
    block_end_cr,        // CR on an empty line: LF must follow
    content,             // inside a part's content
    done,
    failed,
  };

  [[noreturn]] void fail(std::string_view message);
  // In a catch block: keeps the failure being handled, for every later call, and stops.
  void keep_failure() noexcept;
  // The events of next(), one at a time; each kind of state has a step of its own, which
  // gives its event or nullopt to go on with the next state.
  event step(std::string_view& input);
  // What the last search found and has not reported yet: content, then part_end.
  std::optional<event> found_event();
  // The preamble and a part's content, searched for the delimiter in bulk; done; failed.
  std::optional<event> step_search(std::string_view& input);
  // One byte of the line after a delimiter (white space, then CR LF or the close "--").
  // REQUIRES: !input.empty().
  std::optional<event> step_delimiter_line(std::string_view& input);
  // White space after a delimiter (true, and nothing changes) or the CR that ends its
  // line (true, and the state becomes `after_cr`); false for any other byte.
  bool skip_space_to_cr(char c, state after_cr) noexcept;
  // The LF after a delimiter: a part starts, unless it is one more than the limit allows.
  void start_part();
  // One byte of a part's header block, or, inside a value, the bytes up to its CR.
  // REQUIRES: !input.empty().
  std::optional<event> step_header(std::string_view& input);
  // The first byte of a header line: a folded continuation, the empty line, or a name.
  void start_header_line(char c);
  // Takes the value bytes before the next CR, leaving the CR in `input`; false when
  // `input` ends first (all of it taken).
  bool take_value_bytes(std::string_view& input);
  // Fails "Failed to parse multipart mime 1" unless c is LF.
  void expect_lf(char c);
  bool in_header_block() const noexcept;
  // Counts `n` more bytes of the current header block; throws form_too_large past the limit.
  void take_header_bytes(std::size_t n);
  void complete_header();
  // Runs the delimiter search over `input` from the current match state. Returns true
  // when a whole delimiter was found; sets the content pieces that precede it.
  bool search(std::string_view& input);

  form_limits limits_;
  std::size_t parts_ = 0;              // parts started so far
  std::size_t header_bytes_left_ = 0;  // what the current header block may still take
  std::string delimiter_;
  std::vector<std::size_t> fallback_;  // KMP failure function of delimiter_
  state state_ = state::preamble;
  // Bytes at the end of the input seen so far that match a prefix of the delimiter.
  // They are not reported yet: they are delimiter_[0, matched_).
  std::size_t matched_ = 2;  // the body reads as though it began with CRLF

  // Content found by the last search, reported in order: first a prefix of the
  // delimiter that had been held back and turned out to be content (kept as a length, so
  // that a moved parser reports its own copy), then bytes of the input; then part_end when
  // the search found the delimiter.
  std::size_t held_content_ = 0;
  std::string_view input_content_;
  bool part_end_pending_ = false;
  std::string_view content_;

  part_headers headers_;
  std::string name_, value_;
  bool header_pending_ = false;  // name_/value_ hold a header whose folding may go on
  kept_failure failure_;
};

}  // namespace ruelle::forms
