#include "bin/server/register_handler.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace ruelle;
namespace asio = boost::asio;

// A body whose transfer fails at once, with the given text.
class failing_body : public http::body_source {
 public:
  explicit failing_body(std::string text) : text_(std::move(text)) {}
  asio::awaitable<std::string_view> read_some() override {
    throw std::runtime_error(text_);
    co_return std::string_view();
  }

 private:
  std::string text_;
};

asio::awaitable<void> answer(const http::request& request, std::optional<http::outcome>& result) {
  result.emplace(co_await _registerHandler(request));
}

// The handler's reply to a form whose body fails with `failure`, as "<status> <text>".
std::string reply_to_failure(std::string failure) {
  failing_body body(std::move(failure));
  http::request request;
  request.method = "POST";
  request.headers.add("content-type", "multipart/form-data; boundary=b");
  request.body = &body;
  asio::io_context io;
  std::optional<http::outcome> result;
  asio::co_spawn(io, answer(request, result), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  if (!result || result->failed()) return "no answer";
  const http::response& res = result->answer();
  const auto* text = std::get_if<http::text_body>(&res.content());
  return std::to_string(res.status()) + " " + (text ? text->text : "no text body");
}

// A failure's text may quote raw bytes; the reply keeps it as it is, each malformed UTF-8
// sequence replaced by U+FFFD.
TEST(register_handler, failure_texts_are_made_valid_utf8) {
  struct reply_case {
    std::string_view failure;
    std::string_view want;
  };
  const reply_case cases[] = {
      {"plain text stays as it is", "200 Erreur : plain text stays as it is"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "200 Erreur : caf\xC3\xA9 \xE2\x82\xAC"},
      {"last read: '1}\xE2'", "200 Erreur : last read: '1}\xEF\xBF\xBD'"},
      {"last read: '\xE2\x82'", "200 Erreur : last read: '\xEF\xBF\xBD'"},
      {"bytes \xFF and \x80\xC3 in the middle", "200 Erreur : bytes \xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD in the middle"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_to_failure(std::string(c.failure)), c.want) << c.failure;
}

}  // namespace
