/*
 * Turns the parser's events into whole form fields, reading more of the body only when the parser
 * has used up the last piece. A call resumes where the one before stopped, since input_ keeps the
 * unread bytes and the parser keeps its place. An exception is kept, and later calls throw it
 * again before touching the body.
 */
#include "src/forms/field_reader.h"

#include "src/forms/disposition.h"

namespace ruelle::forms {

field_reader::field_reader(http::body_source& body, std::string_view boundary, const form_limits& limits)
    : body_(body), parser_(boundary, limits), limits_(limits) {}

boost::asio::awaitable<std::optional<form_field>> field_reader::next() {
  failure_.rethrow_if_kept();
  try {
    co_return co_await read_field();
  } catch (...) {
    failure_.keep(std::current_exception());
    throw;
  }
}

std::optional<form_field> field_reader::field_of_part() const {
  // A failure of the disposition ends the reading before its content is read.
  std::optional<std::string> name = form_field_name(parser_.headers());
  if (!name) return std::nullopt;
  const auto& headers = parser_.headers();
  const auto type = headers.find("content-type");
  return form_field{std::move(*name), {}, type == headers.end() ? std::nullopt : std::optional(type->second)};
}

boost::asio::awaitable<std::optional<form_field>> field_reader::read_field() {
  using event = multipart_parser::event;
  std::optional<form_field> field;
  for (;;) {
    switch (parser_.next(input_)) {
      case event::need_more:
        if (body_ended_) {
          parser_.finish();  // throws: the body ended early
          co_return std::nullopt;
        }
        input_ = co_await body_.read_some();
        // An empty piece marks the end of the body; if the parser then still needs more, finish()
        // throws.
        body_ended_ = input_.empty();
        break;
      case event::headers:
        field = field_of_part();
        break;
      case event::content:
        if (field) {
          // The subtraction cannot wrap, because the content held never exceeds value_bytes. With
          // a limit of 4096 and 4000 bytes held, a piece of 96 is taken and one of 97 throws.
          if (parser_.content().size() > limits_.value_bytes - field->content.size())
            throw form_too_large(form_too_large::limit::value, limits_);
          field->content.append(parser_.content());
        }
        break;
      case event::part_end:
        if (field) co_return field;
        break;
      case event::done:
        // The sequence ends with the body: read the epilogue past.
        while (!body_ended_) body_ended_ = (co_await body_.read_some()).empty();
        input_ = {};
        co_return std::nullopt;
    }
  }
}

}  // namespace ruelle::forms
