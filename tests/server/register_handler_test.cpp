/*
 * Sends registration forms to the handler and compares its reply, and often the store file on
 * disk, with fixed texts. A form travels from a field list through field_part and multipart into
 * raw bytes, then through post, which runs the handler's coroutine on the fixture's event loop and
 * renders the outcome as one string. The tests follow the order of the handler's own checks: form
 * present, six distinct names, required names, name not taken. The fixture's members depend on one
 * another, so their declaration order matters.
 */
#include "bin/server/register_handler.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/byte_body.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace ruelle;
namespace asio = boost::asio;
namespace fs = std::filesystem;

// The boundary must stay "b", because multipart writes that delimiter into the bodies by hand.
constexpr std::string_view form_type = "multipart/form-data; boundary=b";
// These texts are in the form render gives, so the leading 200 is the status: a refused form is
// still answered with 200.
constexpr std::string_view absent = "200 Erreur : Formulaire absent";
constexpr std::string_view malformed = "200 Erreur : Formulaire mal formé";
constexpr std::string_view taken = "200 Erreur : Le nom d'utilisateur existe déjà";
constexpr std::string_view too_large = "200 Erreur : Formulaire trop volumineux";

std::string added(const std::string& name) { return "200 L'utilisateur " + name + " a bien été enregistré"; }

using field_list = std::vector<std::pair<std::string, std::string>>;

// The six fields of a valid form, in form order.
field_list user_fields(const std::string& name) {
  return {{"username", name},
          {"useremail", name + "@example.org"},
          {"userpwd", "secret-" + name},
          {"firstname", "First"},
          {"lastname", "Last"},
          {"birthdate", "2000-01-31"}};
}

// One part's bytes (header block and content) for a form field.
std::string field_part(const std::string& name, const std::string& value) {
  // The empty line ends the headers. The value gets no line break of its own, since multipart adds
  // the one that belongs to the next delimiter.
  return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

// A multipart body with the boundary "b": each part's raw bytes (headers, blank line,
// content), then the delimiter and `close`.
std::string multipart(const std::vector<std::string>& parts, std::string_view close = "--\r\n") {
  // Two parts p and q give "--b p --b q --b--" with CRLF between the pieces, and an empty list
  // gives just the closing "--b--". With `close` set to CRLF the last delimiter opens another part
  // instead, which lets a test append an unfinished one.
  std::string body;
  for (const std::string& part : parts) body += "--b\r\n" + part + "\r\n";
  return body + "--b" + std::string(close);
}

std::string multipart(const field_list& fields) {
  std::vector<std::string> parts;
  for (const auto& [name, value] : fields) parts.push_back(field_part(name, value));
  return multipart(parts);
}

// The reply as "<status> <text>".
std::string render(chain::outcome& result) {
  // A fault that leaves the handler gets a prefix that matches no expected reply, so it shows up
  // as a failed comparison with its text.
  if (result.failed()) return "failed: " + result.fault().text;
  const http::response& res = result.answer();
  const auto* text = std::get_if<http::text_body>(&res.content());
  return std::to_string(res.status()) + " " + (text ? text->text : "no text body");
}

// A body whose transfer fails at once, with the given text.
class failing_body : public http::body_source {
 public:
  explicit failing_body(std::string text) : text_(std::move(text)) {}
  asio::awaitable<std::string_view> read_some() override {
    throw std::runtime_error(text_);
    // Not reached, but it makes the function a coroutine: the exception then appears when the read
    // is awaited, as with a real transfer, and not at the call itself.
    co_return std::string_view();
  }

 private:
  std::string text_;
};

// A working directory without a store (write_store makes one), an event loop, a store
// worker and the handler over it. The worker is declared after the loop so that it is
// destroyed first.
class register_handler_test : public ::testing::Test {
 protected:
  void write_store(std::string_view content) { test_support::write_file("data/users.json", content); }
  std::string read_store() { return test_support::read_file("data/users.json"); }

  // The handler's reply to a POST of `body` with `content_type` (none when nullopt).
  std::string post(http::body_source& body, std::optional<std::string_view> content_type = form_type) {
    http::request request;
    request.method = "POST";
    if (content_type) request.headers.add("content-type", std::string(*content_type));
    request.body = &body;
    // Stays empty if the coroutine ends before it stores an outcome, and the reply is then "no
    // answer".
    std::optional<chain::outcome> result;
    // An exception that escapes the coroutine is thrown again out of run(), so it ends the test
    // instead of being lost.
    asio::co_spawn(io_, answer(request, result), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    // Once run() has finished its work the loop counts as stopped, and a second run() would return
    // at once. Tests post several times on one fixture, so the loop is restarted before each run.
    // run() returns after the coroutine has ended, which keeps the locals it refers to alive long
    // enough.
    io_.restart();
    io_.run();
    return result ? render(*result) : "no answer";
  }
  std::string post(const std::string& bytes, std::optional<std::string_view> content_type = form_type) {
    test_support::byte_body body({bytes});
    return post(body, content_type);
  }
  std::string post(const field_list& fields) { return post(multipart(fields)); }

  // Both parameters are references held across the suspension, so the caller must keep them alive
  // until the coroutine ends; post does so by running the loop before it returns.
  asio::awaitable<void> answer(const http::request& request, std::optional<chain::outcome>& result) {
    result.emplace(co_await chain::await_outcome(handler_(request)));
  }

  // Declaration order is part of the setup: cwd_ is built from dir_, and handler_ from worker_ and
  // faults_. Destruction runs backwards, so the handler goes before the worker and cwd_ before the
  // directory it names.
  test_support::scratch_dir dir_;
  test_support::working_directory cwd_{dir_.path()};
  asio::io_context io_;
  store::store_worker worker_;
  console::console console_;
  store_fault_report faults_{console_};
  chain::handler handler_ = registration_handler(worker_, faults_);
};

// The form's shape decides the reply before the store is read: there is no store file.
TEST_F(register_handler_test, no_form_gives_form_absent) {
  const std::string six = multipart(user_fields("alice"));
  struct absent_case {
    std::string_view label;
    std::string body;
    std::optional<std::string_view> content_type;
  };
  // The middle rows send a valid six-field form, so only the content type can be the cause. In the
  // last row every part is skipped for its own reason: no disposition, another disposition,
  // "Form-Data" or "Name" in the wrong case, no name, no headers. Nothing is left to count, so the
  // form is absent and not malformed.
  const absent_case cases[] = {
      {"url-encoded form", "username=a&useremail=b&userpwd=c&firstname=d&lastname=e&birthdate=f",
       "application/x-www-form-urlencoded"},
      {"no content-type", six, std::nullopt},
      {"multipart other than form-data", six, "multipart/mixed; boundary=b"},
      {"form-data without boundary", six, "multipart/form-data"},
      {"empty form", multipart(std::vector<std::string>{}), form_type},
      {"all parts skipped",
       multipart(std::vector<std::string>{
           "Content-Type: text/plain\r\n\r\nno disposition",
           "Content-Disposition: attachment; name=\"username\"\r\n\r\nalice",
           "Content-Disposition: Form-Data; name=\"username\"\r\n\r\nalice",
           "Content-Disposition: form-data; Name=\"username\"\r\n\r\nalice",
           "Content-Disposition: form-data; filename=\"a.txt\"\r\n\r\nalice",
           "\r\nno headers at all",
       }),
       form_type},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.body, c.content_type), absent) << c.label;
  EXPECT_FALSE(fs::exists("data"));
}

// At least one field arrives here, which separates this reply from the absent form. What counts is
// the number of distinct names, not of parts.
TEST_F(register_handler_test, not_six_distinct_names_gives_malformed_form) {
  const field_list six = user_fields("alice");
  auto with = [&](field_list more) {
    field_list fields = six;
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
  };
  struct malformed_case {
    std::string_view label;
    field_list fields;
  };
  // In the last row username comes twice and nickname is new: eight parts, seven names. Having the
  // six required names among them is not enough.
  const malformed_case cases[] = {
      {"five fields", field_list(six.begin(), six.begin() + 5)},
      {"one field", field_list(six.begin(), six.begin() + 1)},
      {"seven distinct fields", with({{"extra", "x"}})},
      {"eight parts, seven names", with({{"extra", "1"}, {"extra", "2"}})},
      {"eight parts, seven names, the six among them", with({{"username", "bob"}, {"nickname", "al"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.fields), malformed) << c.label;
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(register_handler_test, a_wrong_name_among_six_fails_before_the_store_is_read) {
  field_list fields = user_fields("alice");
  fields[5].first = "birthday";
  const std::string want = "200 Erreur : Missing value for required field \"birthdate\"";
  EXPECT_EQ(post(fields), want);  // no store file at all
  // This content is not JSON, so an unchanged reply shows that the required names are checked
  // before the store is parsed.
  write_store("[not json");
  EXPECT_EQ(post(fields), want);
  EXPECT_EQ(read_store(), "[not json");
  // Now username and birthdate are both missing, and the reply names just the username. The empty
  // name still counts as a sixth name, or the form would be malformed.
  fields[0].first = "";
  EXPECT_EQ(post(fields), "200 Erreur : Missing value for required field \"username\"");
}

TEST_F(register_handler_test, a_taken_name_leaves_the_store_unchanged) {
  // The uneven layout and the number 2.50 would hardly survive being parsed and written again, so
  // the byte comparison below also catches a rewrite with equal content.
  const std::string store = "{\n  \"alice\": {\"username\": \"alice\"},\n  \"other\": [1, 2.50, true]\n}\n";
  write_store(store);
  EXPECT_EQ(post(user_fields("alice")), taken);
  EXPECT_EQ(read_store(), store);
  // Names are compared with case: "Alice" is new beside "alice". The repeat that follows is
  // refused, so the first registration was stored.
  EXPECT_EQ(post(user_fields("Alice")), added("Alice"));
  EXPECT_EQ(post(user_fields("Alice")), taken);
}

// The body goes on past the start given; the handler reads no further than the piece in
// which the form passes its limit, and the store keeps what it held.
TEST_F(register_handler_test, a_form_past_a_limit_is_too_large_and_read_no_further) {
  const field_list six = user_fields("alice");
  std::vector<std::string> six_parts;
  for (const auto& [name, value] : six) six_parts.push_back(field_part(name, value));
  auto parts_then = [&](std::vector<std::string> parts, std::vector<std::string> more) {
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
  };
  struct limit_case {
    std::string_view label;
    std::string start;
  };
  // Each start is past one limit. Six fields and 59 skipped parts make 65, so skipped parts count
  // too. The header block is 7 bytes of "X-Pad: ", 65,526 of padding and 4 of line ends, 65,537 in
  // all. The two rows that "go on" have no end in the piece given, so the limit must act before
  // the part is complete.
  const limit_case cases[] = {
      {"a value of 4,097 bytes", multipart(parts_then({six_parts.begin(), six_parts.begin() + 3},
                                                      {field_part("firstname", std::string(4097, 'x'))}))},
      {"a value that goes on", multipart({six_parts.begin(), six_parts.begin() + 3}, "\r\n") +
                                   field_part("firstname", std::string(100000, 'x'))},
      {"65 parts", multipart(parts_then(six_parts, std::vector<std::string>(59, "\r\nnot a field")))},
      {"a header block of 64 KiB and one byte",
       multipart(parts_then({"X-Pad: " + std::string(65536 - 10, 'p') + "\r\n\r\n"}, six_parts))},
      {"a header line that goes on", "--b\r\nX-Long: " + std::string(100000, 'h')},
  };
  write_store("{}");
  for (const auto& c : cases) {
    // The body has two pieces; a read count of 1 shows that the second was not asked for.
    test_support::byte_body body({c.start, std::string(1000, 'x')});
    EXPECT_EQ(post(body), too_large) << c.label;
    EXPECT_EQ(body.reads, 1) << c.label;
    EXPECT_EQ(read_store(), "{}") << c.label;
  }
  EXPECT_EQ(post(six), added("alice"));
}

// A failure's text may quote raw bytes; the reply keeps it as it is, each malformed UTF-8
// sequence replaced by U+FFFD.
TEST_F(register_handler_test, failure_texts_are_made_valid_utf8) {
  struct reply_case {
    std::string_view failure;
    std::string_view want;
  };
  // A sequence cut short gives one U+FFFD however many bytes it had: E2 82 becomes a single one. A
  // stray 80 followed by a lone C3 are two separate errors and give two. Complete sequences such
  // as C3 A9 pass unchanged.
  const reply_case cases[] = {
      {"plain text stays as it is", "200 Erreur : plain text stays as it is"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "200 Erreur : caf\xC3\xA9 \xE2\x82\xAC"},
      {"last read: '1}\xE2'", "200 Erreur : last read: '1}\xEF\xBF\xBD'"},
      {"last read: '\xE2\x82'", "200 Erreur : last read: '\xEF\xBF\xBD'"},
      {"bytes \xFF and \x80\xC3 in the middle",
       "200 Erreur : bytes \xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD in the middle"},
  };
  for (const auto& c : cases) {
    failing_body body{std::string(c.failure)};
    EXPECT_EQ(post(body), c.want) << c.failure;
  }
}

}  // namespace
