/*
 * Drives the parse as a state machine: next() runs step(), which first reports what the last
 * search left over, then hands the input to the step for the current state until an event comes
 * out. The preamble and the content are searched in bulk for the delimiter, while the line after a
 * delimiter is taken byte by byte. The state lives on between calls, so the body may be cut at any
 * byte. A failure is kept and puts the parser in a failed state that it does not leave.
 */
#include "src/forms/multipart_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "src/forms/multipart_texts.h"
#include "src/parse/text_codec.h"

namespace ruelle::forms {
namespace {

using namespace multipart_texts;

constexpr std::string_view error_kind = "MultipartError";

std::string too_large_text(form_too_large::limit which, const form_limits& limits) {
  switch (which) {
    case form_too_large::limit::value:
      return "Form too large: a field value is longer than " + std::to_string(limits.value_bytes) + " bytes";
    case form_too_large::limit::header_block:
      return "Form too large: a part header block is longer than " + std::to_string(limits.header_block_bytes) +
             " bytes";
    case form_too_large::limit::parts:
      break;
  }
  return "Form too large: more than " + std::to_string(limits.parts) + " parts";
}

}  // namespace

multipart_error::multipart_error(std::string_view message)
    : std::runtime_error(std::string(error_kind) + ": " + std::string(message)) {}

std::string_view multipart_error::message() const noexcept {
  // Skips the kind and the ": " after it, 14 + 2 = 16 characters. The view points into the
  // exception's own text, so it must not outlive the exception.
  return std::string_view(what()).substr(error_kind.size() + 2);
}

form_too_large::form_too_large(limit which, const form_limits& limits)
    : multipart_error(too_large_text(which, limits)) {}

multipart_parser::multipart_parser(std::string_view boundary, const form_limits& limits)
    : limits_(limits), delimiter_("\r\n--") {
  delimiter_.append(boundary);
  // fallback_[i]: the length of the longest proper prefix of delimiter_[0, i] that is also
  // its suffix, so that a mismatch never rereads input (Knuth-Morris-Pratt).
  fallback_.assign(delimiter_.size(), 0);
  // k is the length of the prefix matched so far. An entry above 0 needs a CR inside the boundary,
  // since every prefix starts with CR: the delimiter CR LF "--a" CR LF "-" gives 0 0 0 0 0 1 2 3.
  for (std::size_t i = 1, k = 0; i < delimiter_.size(); ++i) {
    while (k > 0 && delimiter_[i] != delimiter_[k]) k = fallback_[k - 1];
    if (delimiter_[i] == delimiter_[k]) ++k;
    fallback_[i] = k;
  }
}

void multipart_parser::fail(std::string_view message) { throw multipart_error(message); }

void multipart_parser::keep_failure() noexcept {
  failure_.keep(std::current_exception());
  state_ = state::failed;
}

void multipart_parser::finish() {
  failure_.rethrow_if_kept();
  if (state_ == state::done) return;
  // Thrown and caught here so that keep_failure() has a current exception to keep.
  try {
    fail(bad_ending);
  } catch (...) {
    keep_failure();
    throw;
  }
}

multipart_parser::event multipart_parser::next(std::string_view& input) {
  failure_.rethrow_if_kept();
  try {
    return step(input);
  } catch (...) {
    keep_failure();
    throw;
  }
}

bool multipart_parser::search(std::string_view& input) {
  const std::size_t held = matched_;
  std::size_t k = matched_;
  std::size_t i = 0;
  bool found = false;
  while (i < input.size()) {
    if (k == 0) {
      // Outside a partial match only the delimiter's first byte (CR) can start one.
      const void* hit = std::memchr(input.data() + i, delimiter_[0], input.size() - i);
      if (hit == nullptr) {
        i = input.size();
        break;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - input.data());
    }
    const char c = input[i++];
    while (k > 0 && delimiter_[k] != c) k = fallback_[k - 1];
    if (delimiter_[k] == c) ++k;
    if (k == delimiter_.size()) {
      found = true;
      break;
    }
  }
  // The bytes seen are the held-back prefix followed by input[0, i); the last k of them
  // are (part of) a delimiter, everything before is content.
  const std::size_t content_length = held + i - k;
  // With CR LF held from the last call and "xyz" as input, content_length is 2 + 3 - 0 = 5: two
  // bytes come from the held prefix and three from the input. If the input is a whole delimiter
  // instead, only the two held bytes are content.
  const std::size_t from_held = std::min(held, content_length);
  held_content_ = from_held;
  input_content_ = input.substr(0, content_length - from_held);
  input.remove_prefix(i);
  // After a whole delimiter the match starts afresh, which also keeps k below delimiter_.size()
  // when the next search begins.
  matched_ = found ? 0 : k;
  return found;
}

std::optional<multipart_parser::event> multipart_parser::found_event() {
  if (held_content_ != 0) {
    content_ = std::string_view(delimiter_).substr(0, std::exchange(held_content_, 0));
    return event::content;
  }
  if (!input_content_.empty()) {
    content_ = std::exchange(input_content_, {});
    return event::content;
  }
  // The state changes only after the content before the delimiter has gone out, so that part_end
  // comes last.
  if (part_end_pending_) {
    part_end_pending_ = false;
    state_ = state::after_delimiter;
    return event::part_end;
  }
  return std::nullopt;
}

multipart_parser::event multipart_parser::step(std::string_view& input) {
  for (;;) {
    // Runs before a new search, which would overwrite the pieces, and before the check for empty
    // input, since pieces may remain when the input is used up.
    if (const auto found = found_event()) return *found;
    std::optional<event> next_event;
    switch (state_) {
      case state::preamble:
      case state::content:
      case state::done:
      case state::failed:
        next_event = step_search(input);
        break;
      default:
        if (input.empty()) return event::need_more;
        next_event = in_header_block() ? step_header(input) : step_delimiter_line(input);
        break;
    }
    if (next_event) return *next_event;
  }
}

std::optional<multipart_parser::event> multipart_parser::step_search(std::string_view& input) {
  switch (state_) {
    case state::preamble:
      if (search(input)) state_ = state::after_delimiter;
      // The preamble is dropped.
      held_content_ = 0;
      // With both pieces cleared found_event() has nothing to report, and part_end_pending_ stays
      // false, so the first delimiter ends no part.
      input_content_ = {};
      if (state_ == state::preamble) return event::need_more;
      return std::nullopt;
    case state::content:
      part_end_pending_ = search(input);
      if (held_content_ == 0 && input_content_.empty() && !part_end_pending_) return event::need_more;
      return std::nullopt;
    case state::done:
      input = {};
      return event::done;
    default:  // failed, unreachable: next() rethrows first
      return event::need_more;
  }
}

std::optional<multipart_parser::event> multipart_parser::step_delimiter_line(std::string_view& input) {
  const char c = input.front();
  switch (state_) {
    case state::after_delimiter:
      if (skip_space_to_cr(c, state::after_delimiter_cr)) break;
      if (c != '-') fail(bad_delimiter_line);
      state_ = state::close_dash;
      break;
    case state::after_delimiter_cr:
      expect_lf(c);
      start_part();
      break;
    case state::close_dash:
      if (c != '-') fail(bad_line_end);
      state_ = state::close_space;
      break;
    case state::close_space:
      if (!skip_space_to_cr(c, state::close_cr)) fail(bad_delimiter_line);
      break;
    case state::close_cr:
      expect_lf(c);
      input = {};  // the epilogue is ignored
      state_ = state::done;
      // Returns past the remove_prefix below, which needs at least one byte, while input is empty
      // by now.
      return event::done;
    default:  // unreachable: step() sends only the states of the line after a delimiter
      break;
  }
  input.remove_prefix(1);
  return std::nullopt;
}

bool multipart_parser::skip_space_to_cr(char c, state after_cr) noexcept {
  if (c == '\r') state_ = after_cr;
  return is_space(c) || c == '\r';
}

void multipart_parser::start_part() {
  // Checked before counting: with a limit of 64 the LF that would start part 65 throws, while the
  // close delimiter after part 64 does not come here.
  if (parts_ == limits_.parts) throw form_too_large(form_too_large::limit::parts, limits_);
  ++parts_;
  header_bytes_left_ = limits_.header_block_bytes;
  headers_.clear();
  header_pending_ = false;
  state_ = state::line_start;
}

}  // namespace ruelle::forms
