// Reading the form fields of a multipart/form-data body as it arrives.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/forms/form_limits.h"
#include "src/forms/kept_failure.h"
#include "src/forms/multipart_parser.h"
#include "src/http/request.h"

namespace ruelle::forms {

// A part that carries a form field.
struct form_field {
  std::string name;                         // the disposition's name parameter, verbatim
  std::string content;                      // the part's whole content, bytes (within the limit)
  std::optional<std::string> content_type;  // the part's content-type header, if any
};

// Reads the body once, one field at a time: only the current field's content is kept, the
// content of parts that are not fields is dropped as it passes, and nothing is read
// except while next() runs. What is held at any time is bounded by the limits, whatever
// the body.
// The body_source must outlive the reader.
class field_reader {
 public:
  // `boundary`: the boundary's bytes (form_request::boundary).
  field_reader(http::body_source& body, std::string_view boundary, const form_limits& limits = {});

  // The next form field in body order, or nullopt once the body has ended after a complete
  // close delimiter (the epilogue is read and dropped first).
  // Throws multipart_error for a malformed body or one that ends early ("Bad multipart
  // ending"), decode_error for a part header that is not UTF-8, span_error or
  // missing_value_error for a malformed content-disposition, form_too_large for a body past
  // one of the limits (a field's content fails at its first byte past the limit), and
  // std::system_error (the platform's text) when the transfer fails. After a failure every
  // call fails again, without reading.
  boost::asio::awaitable<std::optional<form_field>> next();

 private:
  boost::asio::awaitable<std::optional<form_field>> read_field();
  // The field of the part whose header block the parser has just read, its content still
  // to come; nullopt for a part that is no form field (no name).
  std::optional<form_field> field_of_part() const;

  http::body_source& body_;
  multipart_parser parser_;
  form_limits limits_;
  std::string_view input_;  // the unused rest of the body's last piece
  bool body_ended_ = false;
  kept_failure failure_;
};

}  // namespace ruelle::forms
