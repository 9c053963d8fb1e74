/*
 * Reads multipart bodies from memory through a field_reader and checks which fields come out, in
 * what order, and how a failure follows them. Many tests build a body from part, field and close,
 * cut it into pieces served by a byte_body, and have the coroutine read_all render the reader's
 * output while run drives it on an io_context. read_in_pieces repeats this for piece sizes from
 * one byte up, so no result may depend on where a read ends. Other tests call next by hand and
 * watch the source's read count: a reader that has failed repeats its failure without reading
 * again.
 */
#include "src/forms/field_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "src/forms/form_request.h"
#include "src/forms/value_decoding.h"
#include "src/parse/scanner.h"
#include "tests/support/byte_body.h"

namespace ruelle::forms {
namespace {

namespace asio = boost::asio;

using test_support::byte_body;

// Runs a coroutine to its end on an io_context and returns its result.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  // For T = std::optional<form_field> this nests two optionals: the outer one says that the
  // coroutine finished, the inner one is empty at the end of the sequence.
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  // Returns when no work is left, so the handler has set failure or result by then.
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Reads every field: "name=content" (with "(content type)" when there is one), joined by
// "|", then "!" and the failure's text if reading fails.
asio::awaitable<std::string> read_all(field_reader& reader) {
  std::string out;
  try {
    while (std::optional<form_field> field = co_await reader.next()) {
      // A field adds at least "=", so out is empty only before the first one, even if that has
      // neither name nor content.
      out += (out.empty() ? "" : "|") + field->name + "=" + field->content;
      if (field->content_type) out += "(" + *field->content_type + ")";
    }
  } catch (const std::exception& e) {
    out += "!";
    out += e.what();
  }
  co_return out;
}

// piece_size must be above zero or the loop never advances. An empty body makes no pieces, so the
// first read already finds the end.
std::string read_all(std::string_view body, std::size_t piece_size, const form_limits& limits = {}) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < body.size(); i += piece_size) pieces.emplace_back(body.substr(i, piece_size));
  byte_body source(std::move(pieces));
  field_reader reader(source, "XyZ", limits);
  return run(read_all(reader));
}

// Every piece size gives the same fields.
std::string read_in_pieces(std::string_view body, const form_limits& limits = {}) {
  // One more than the length gives a single piece, and keeps the size above zero for an empty
  // body.
  const std::string whole = read_all(body, body.size() + 1, limits);
  for (std::size_t size = 1; size <= body.size(); ++size)
    EXPECT_EQ(read_all(body, size, limits), whole) << "pieces of " << size << ": " << body;
  return whole;
}

// A part's bytes, from its delimiter's line to its content.
std::string part(std::string_view disposition, std::string_view content) {
  // The CR LF after the content belongs to the delimiter that has to follow, so a body made of
  // parts is complete only with close behind them.
  return "--XyZ\r\ncontent-disposition: " + std::string(disposition) + "\r\n\r\n" + std::string(content) + "\r\n";
}
std::string field(std::string_view name, std::string_view content) {
  return part("form-data; name=" + std::string(name), content);
}
const std::string close = "--XyZ--\r\n";

TEST(field_reader, fields_in_body_order) {
  // Three of these seven parts give no field: one lacks a content-disposition, one is an
  // attachment, and one spells its parameter Name, which does not match name.
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"user\"\r\n\r\n"
      "alice\r\n"
      "--XyZ\r\n"
      "X-Other: not a field\r\n\r\n"
      "dropped\r\n"
      "--XyZ\r\n"
      "content-disposition: attachment; name=\"a\"\r\n\r\n"
      "dropped too\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; Name=\"a\"\r\n\r\n"
      "dropped as well\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain;\r\n charset=latin1\r\n\r\n"
      "line 1\r\nline 2\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"user\"\r\n\r\n"
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"\"\r\n\r\n"
      "\r\n--XyZ--\r\n"
      "epilogue";
  // The folded content-type loses its line break and leading blank. A repeated name stays a field
  // of its own.
  EXPECT_EQ(read_in_pieces(body), "user=alice|file=line 1\r\nline 2(text/plain;charset=latin1)|user=|=");
}

TEST(field_reader, failures_come_after_the_fields_before_them) {
  // A field is given only once the delimiter after it was seen: a body that stops right after "1"
  // gives just the failure. Offsets count from zero and columns from one, both within the header's
  // value: "form-data; name=" is 16 bytes, so the bad byte behind it is at offset 16, while the
  // blank after "form-data; name" is column 16.
  const std::pair<std::string, std::string> cases[] = {
      {"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--",
       "a=1!MultipartError: Bad multipart ending"},
      {"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--\r\n", "a=1"},
      {"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--\r\n\xff", "a=1"},
      {"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZq\r\n",
       "a=1!MultipartError: Failed to parse multipart mime 2"},
      {"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZ\r\nx y: 1\r\n\r\n",
       "a=1!MultipartError: Invalid header field name"},
      {"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1", "!MultipartError: Bad multipart ending"},
      {"", "!MultipartError: Bad multipart ending"},
      {"--xyz\r\n\r\n\r\n--xyz--\r\n", "!MultipartError: Bad multipart ending"},
      {"--XyZ\r\ncontent-disposition: form-data; name=\xff\r\n\r\n1\r\n--XyZ--\r\n",
       "!Invalid UTF-8 byte sequence at offset 16"},
      {"--XyZ\r\ncontent-disposition: form-data; name = a\r\n\r\n1\r\n--XyZ--\r\n",
       "!Error on line 1, column 16: expected \"=\".\n  ╷\n1 │ form-data; name = a\n"
       "  │                ^\n  ╵"},
      {"--XyZ\r\ncontent-disposition: form-data;\r\n\r\n1\r\n--XyZ--\r\n",
       "!Missing value: parameter name expected"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(read_in_pieces(body), want) << body;
}

// The limits in force, fed in pieces of every size: a field's content is counted as sent,
// the bytes that turn out not to begin a delimiter included.
TEST(field_reader, value_limit) {
  const std::string value_too_large = "!MultipartError: Form too large: a field value is longer than 4096 bytes";
  const std::string x4096(4096, 'x');
  // Matches the delimiter up to Q, so its 7 bytes turn out to be content: 4089 + 7 = 4096 passes,
  // 4090 + 7 = 4097 fails.
  const std::string almost_delimiter = "\r\n--XyQ";
  const std::pair<std::string, std::string> cases[] = {
      {field("a", x4096) + close, "a=" + x4096},
      {field("a", x4096 + "y") + close, value_too_large},
      {field("a", x4096.substr(7) + almost_delimiter) + close, "a=" + x4096.substr(7) + almost_delimiter},
      {field("a", x4096.substr(6) + almost_delimiter) + close, value_too_large},
      {field("a", x4096) + field("a", x4096) + close, "a=" + x4096 + "|a=" + x4096},
      {field("a", "1") + field("b", x4096 + "y") + close, "a=1" + value_too_large},
      // The content of a part that is not a field is dropped as it passes, unlimited.
      {part("attachment; name=a", x4096 + x4096) + field("b", "2") + close, "b=2"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(read_in_pieces(body), want) << body.substr(0, 80);
}

// A header value long but within the header block limit fails for its grammar, not for
// its size, and its diagnostic draws it whole.
TEST(field_reader, a_long_header_value_within_the_limit_gets_its_diagnostic) {
  // The block is 21 bytes of name and blank, 17 + 65000 of value and 4 of line ends: 65042, below
  // 65536. The quote left open is in column 17, hence 16 blanks before the caret.
  const std::string value = "form-data; name=\"" + std::string(65000, 'n');
  const std::string body = part(value, "x") + close;
  const std::string want = "!Error on line 1, column 17: expected quoted string.\n  ╷\n1 │ " + value + "\n  │ " +
                           std::string(16, ' ') + "^\n  ╵";
  for (const std::size_t piece : {body.size() + 1, std::size_t{4096}, std::size_t{1}})
    EXPECT_EQ(read_all(body, piece), want) << "pieces of " << piece;
}

TEST(field_reader, part_limit) {
  std::string parts, fields;
  // Odd numbers make fields and even ones attachments, 32 of each. Dropped parts count too,
  // otherwise the 65th part below would not fail.
  for (int i = 0; i < 64; ++i) {
    parts += i % 2 ? field("f" + std::to_string(i), "v") : part("attachment", "v");
    if (i % 2) fields += (fields.empty() ? "f" : "|f") + std::to_string(i) + "=v";
  }
  EXPECT_EQ(read_in_pieces(parts + close), fields);
  EXPECT_EQ(read_in_pieces(parts + field("g", "v") + close),
            fields + "!MultipartError: Form too large: more than 64 parts");
}

TEST(field_reader, reads_only_while_asked) {
  // The first piece ends with the second delimiter's boundary, which is enough to complete field a
  // without another read.
  byte_body source({"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZ",
                    "\r\ncontent-disposition: form-data; name=b\r\n\r\n2\r\n--XyZ--\r\n", "epi", "logue"});
  field_reader reader(source, "XyZ");
  const std::optional<form_field> first = run(reader.next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, "1");
  EXPECT_EQ(source.reads, 1);  // the consumer may stop here: nothing more was read
  EXPECT_EQ(run(reader.next())->content, "2");
  EXPECT_EQ(source.reads, 2);
  // The sequence ends with the body: the epilogue is read past.
  EXPECT_FALSE(run(reader.next()));
  // Two pieces of epilogue and the read that finds the end add three to the two before.
  EXPECT_EQ(source.reads, 5);
}

TEST(field_reader, a_bad_disposition_stops_before_the_content) {
  // The missing value after name= is found as soon as the header block is complete, so the second
  // piece is never asked for.
  byte_body source({"--XyZ\r\ncontent-disposition: form-data; name=\r\n\r\n", "content"});
  field_reader reader(source, "XyZ");
  EXPECT_THROW(run(reader.next()), parse::span_error);
  EXPECT_EQ(source.reads, 1);
  EXPECT_THROW(run(reader.next()), parse::span_error);  // a failure is final
  EXPECT_EQ(source.reads, 1);
}

TEST(field_reader, a_body_past_a_limit_is_read_no_further) {
  // "1234" just fills the value limit; "5" in the second piece exceeds it, and the third piece
  // stays unread.
  const form_limits small{.value_bytes = 4, .header_block_bytes = 64, .parts = 2};
  byte_body source({"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1234", "5", "\r\n--XyZ--\r\n"});
  field_reader reader(source, "XyZ", small);
  EXPECT_THROW(run(reader.next()), form_too_large);
  EXPECT_EQ(source.reads, 2);
  EXPECT_THROW(run(reader.next()), form_too_large);  // a failure is final
  EXPECT_EQ(source.reads, 2);
}

TEST(field_reader, a_broken_transfer_ends_reading_with_its_text) {
  // The 2 after the pieces makes the third read fail. Field b is incomplete by then and is not
  // delivered.
  byte_body source({"--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n--XyZ\r\n",
                    "content-disposition: form-data; name=b\r\n\r\n2"},
                   2);
  field_reader reader(source, "XyZ");
  EXPECT_EQ(run(read_all(reader)),
            "a=1!" + std::string(std::system_error(make_error_code(asio::error::connection_reset)).what()));
  EXPECT_EQ(source.reads, 3);
  EXPECT_THROW(run(reader.next()), std::system_error);
  EXPECT_EQ(source.reads, 3);
}

// The registration handler's sequence: form test, then fields decoded one at a time.
TEST(field_reader, registration_sequence) {
  http::request request;
  // This charset applies to nom, which has no content type; ville names its own, and that one
  // wins.
  request.headers.add("content-type", "multipart/form-data; boundary=XyZ; charset=latin1");
  byte_body source({"--XyZ\r\ncontent-disposition: form-data; name=nom\r\n\r\nL\xe9",
                    "a\r\n--XyZ\r\ncontent-disposition: form-data; name=ville\r\n"
                    "content-type: text/plain; charset=utf-8\r\n\r\nS\xc3\xa8te\r\n--XyZ--\r\n"});
  request.body = &source;
  const std::optional<form_request> form = form_test(request);
  ASSERT_TRUE(form);
  field_reader reader(*request.body, form->boundary);
  // The coroutine reaches reader and form through the lambda's captures, which live in the closure
  // and not in the coroutine's frame, so read has to outlive the run below.
  auto read = [&]() -> asio::awaitable<std::map<std::string, std::string>> {
    std::map<std::string, std::string> fields;
    while (std::optional<form_field> field = co_await reader.next())
      fields[field->name] = decode_value(*form, *field);
    co_return fields;
  };
  // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
  // "a" included.
  const std::map<std::string, std::string> want{{"nom",
                                                 "L\xc3\xa9"
                                                 "a"},
                                                {"ville", "S\xc3\xa8te"}};
  EXPECT_EQ(run(read()), want);
}

}  // namespace
}  // namespace ruelle::forms
