// The part-header steps of multipart_parser: the header block of each part, line by line
// (a name, ":", white space, a value, CRLF; an empty line ends the block), under the limit
// of its size. The delimiter search and the lines between parts are in multipart_parser.cpp.
#include "src/forms/multipart_parser.h"

#include <string>
#include <utility>

#include "src/forms/multipart_texts.h"
#include "src/parse/ascii.h"
#include "src/parse/text_codec.h"

namespace ruelle::forms {
namespace {

using namespace multipart_texts;

// A header name byte after the first: 0x21 to 0x7F, separators excluded (RFC 2616 token,
// with DEL let through).
bool is_name_byte(char ch) noexcept {
  const auto c = static_cast<unsigned char>(ch);
  if (c < 0x21 || c > 0x7F) return false;
  return std::string_view("()<>@,;\\\"/[]?={}").find(ch) == std::string_view::npos;
}

}  // namespace

bool multipart_parser::in_header_block() const noexcept {
  switch (state_) {
    case state::line_start:
    case state::header_name:
    case state::value_space:
    case state::header_value:
    case state::header_value_cr:
    case state::block_end_cr:
      return true;
    default:
      return false;
  }
}

void multipart_parser::take_header_bytes(std::size_t n) {
  if (n > header_bytes_left_) throw form_too_large(form_too_large::limit::header_block, limits_);
  header_bytes_left_ -= n;
}

void multipart_parser::complete_header() {
  // A name that is valid UTF-8 is ASCII (every byte after the first is ASCII, and a lone
  // non-ASCII first byte is not UTF-8), and its letters are lower-cased already.
  std::string name = parse::decode_utf8(name_);
  std::string value = parse::decode_utf8(value_);
  headers_.insert_or_assign(std::move(name), std::move(value));
  header_pending_ = false;
}

std::optional<multipart_parser::event> multipart_parser::step_header(std::string_view& input) {
  const char c = input.front();
  switch (state_) {
    case state::line_start:
      start_header_line(c);
      break;
    case state::header_name:
      if (c == ':') {
        value_.clear();
        header_pending_ = true;
        state_ = state::value_space;
      } else if (is_name_byte(c)) {
        name_.push_back(parse::ascii::lower(c));
      } else {
        fail(bad_name);
      }
      break;
    case state::value_space:
      if (is_space(c))
        ;
      else if (c == '\r')
        state_ = state::header_value_cr;
      else {
        state_ = state::header_value;
        return std::nullopt;  // c is the value's first byte
      }
      break;
    case state::header_value:
      if (!take_value_bytes(input)) return event::need_more;
      break;
    case state::header_value_cr:
      expect_lf(c);
      state_ = state::line_start;
      break;
    case state::block_end_cr:
      expect_lf(c);
      take_header_bytes(1);
      input.remove_prefix(1);
      matched_ = 0;
      state_ = state::content;
      return event::headers;
    default:  // unreachable: step() sends only the states of the header block
      break;
  }
  // The byte is counted only now that it has passed the grammar, so that a malformed byte
  // gets its own failure whatever its position.
  take_header_bytes(1);
  input.remove_prefix(1);
  return std::nullopt;
}

void multipart_parser::start_header_line(char c) {
  if (header_pending_ && is_space(c)) {
    state_ = state::value_space;  // folding: the line continues the value
    return;
  }
  if (header_pending_) complete_header();
  if (c == '\r') {
    state_ = state::block_end_cr;
  } else {
    // The first byte is the name's first character, whatever it is.
    name_.assign(1, parse::ascii::lower(c));
    state_ = state::header_name;
  }
}

bool multipart_parser::take_value_bytes(std::string_view& input) {
  const std::size_t cr = input.find('\r');
  const std::string_view bytes = input.substr(0, cr);
  take_header_bytes(bytes.size());
  value_.append(bytes);
  if (cr == std::string_view::npos) {
    input = {};
    return false;
  }
  input.remove_prefix(cr);  // the CR is the next byte of header_value_cr
  state_ = state::header_value_cr;
  return true;
}

void multipart_parser::expect_lf(char c) {
  if (c != '\n') fail(bad_line_end);
}

}  // namespace ruelle::forms
