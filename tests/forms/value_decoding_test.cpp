/*
 * Checks how a charset name picks a text encoding and how the bytes of one form field become UTF-8
 * text. The decoding table parses a request type, pairs it with a field that may carry a type of
 * its own, and compares either the decoded text or the first line of the failure. The closing test
 * covers what the table drops: the whole message and the exception's type.
 */
#include "src/forms/value_decoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "src/parse/media_type.h"
#include "src/parse/scanner.h"

namespace ruelle::forms {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A name must match in full, with letter case ignored: "csUTF8" is known, but "utf8", "latin-1"
// and " utf-8" with its leading space give nullopt, as does the empty name. windows-1252 is not
// taken as another name for Latin-1.
TEST(encoding_for_charset, names) {
  const std::pair<std::string_view, std::optional<text_encoding>> cases[] = {
      {"utf-8", text_encoding::utf8},
      {"UTF-8", text_encoding::utf8},
      {"csUTF8", text_encoding::utf8},
      {"iso-8859-1", text_encoding::latin1},
      {"ISO_8859-1", text_encoding::latin1},
      {"iso_8859-1:1987", text_encoding::latin1},
      {"iso-ir-100", text_encoding::latin1},
      {"Latin1", text_encoding::latin1},
      {"l1", text_encoding::latin1},
      {"IBM819", text_encoding::latin1},
      {"cp819", text_encoding::latin1},
      {"csISOLatin1", text_encoding::latin1},
      {"us-ascii", text_encoding::ascii},
      {"ASCII", text_encoding::ascii},
      {"us", text_encoding::ascii},
      {"iso-ir-6", text_encoding::ascii},
      {"ANSI_X3.4-1968", text_encoding::ascii},
      {"ansi_x3.4-1986", text_encoding::ascii},
      {"ISO_646.irv:1991", text_encoding::ascii},
      {"iso646-us", text_encoding::ascii},
      {"ibm367", text_encoding::ascii},
      {"CP367", text_encoding::ascii},
      {"csASCII", text_encoding::ascii},
      {"utf8", std::nullopt},
      {"latin-1", std::nullopt},
      {"windows-1252", std::nullopt},
      {"", std::nullopt},
      {" utf-8", std::nullopt},
      {"utf-16", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(encoding_for_charset(name), want) << name;
}

struct value_case {
  std::string_view name;
  std::string_view request_type;
  // nullopt stands for a part that has no content type of its own.
  std::optional<std::string> part_type;
  // An owning string, because one case holds a NUL byte and is built with an explicit length of 5;
  // a plain literal would end at the NUL.
  std::string content;
  std::string want;  // the text, or "!" and the failure's first line
};

// The part's charset is tried first, then the request's, then UTF-8, and an unknown name counts as
// absent. With part charset klingon and request charset l1, byte E9 is read as Latin-1 and comes
// out as C3 A9; with request charset utf8, itself unknown, the same byte is read as UTF-8 and
// fails at offset 0. A part type that cannot be parsed fails even when the request names a
// charset.
TEST(decode_value, charset_rule) {
  const value_case cases[] = {
      {"UTF-8 by default", "multipart/form-data; boundary=b", std::nullopt, "h\xc3\xa9", "h\xc3\xa9"},
      {"request charset", "multipart/form-data; boundary=b; charset=latin1", std::nullopt, "\xe9", "\xc3\xa9"},
      {"part latin1 beats the request", "multipart/form-data; boundary=b; charset=utf-8",
       "text/plain; charset=latin1", "\xe9", "\xc3\xa9"},
      {"part charset name case", "multipart/form-data; boundary=b; charset=us-ascii",
       "text/plain; CHARSET=ISO-8859-1", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
      {"part UTF-8 beats request latin1", "multipart/form-data; boundary=b; charset=latin1",
       "text/plain; charset=utf-8", "\xc3\xa9", "\xc3\xa9"},
      {"unknown part charset falls back to the request", "multipart/form-data; boundary=b; charset=l1",
       "text/plain; charset=klingon", "\xe9", "\xc3\xa9"},
      {"unknown charsets fall back to UTF-8", "multipart/form-data; boundary=b; charset=utf8",
       "text/plain; charset=klingon", "\xe9", "!Invalid UTF-8 byte sequence at offset 0"},
      {"part type without charset", "multipart/form-data; boundary=b; charset=latin1", "text/plain", "\xe9",
       "\xc3\xa9"},
      {"US-ASCII", "multipart/form-data; boundary=b; charset=US-ASCII", std::nullopt, "abc~\x7f", "abc~\x7f"},
      {"US-ASCII byte above 0x7F", "multipart/form-data; boundary=b; charset=ascii", std::nullopt, "ab\x80",
       "!Invalid US-ASCII byte 0x80 at offset 2"},
      {"malformed UTF-8", "multipart/form-data; boundary=b", std::nullopt, "ok\xc3",
       "!Invalid UTF-8 byte sequence at offset 2"},
      {"empty content", "multipart/form-data; boundary=b; charset=ascii", std::nullopt, "", ""},
      {"empty content, UTF-8", "multipart/form-data; boundary=b", "text/plain", "", ""},
      {"bytes kept as they are", "multipart/form-data; boundary=b", std::nullopt, std::string("a\0\r\nb", 5),
       std::string("a\0\r\nb", 5)},
      {"part type not a media type", "multipart/form-data; boundary=b", "text", "x",
       R"(!Error on line 1, column 5: Invalid media type: expected "/".)"},
      {"part type not a media type, even with a request charset",
       "multipart/form-data; boundary=b; charset=latin1", "text/plain;;", "x",
       "!Error on line 1, column 12: Invalid media type: expected "
       R"(/[^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+/.)"},
  };
  for (const auto& c : cases) {
    // Parsed outside the try block, so a broken request_type in the table fails the test instead
    // of passing for an expected decoding failure.
    const form_request form{parse::parse_media_type_bytes(c.request_type), "b"};
    const form_field field{"f", c.content, c.part_type};
    std::string got;
    try {
      got = decode_value(form, field);
    } catch (const std::exception& e) {
      const std::string_view text = e.what();
      // The mark keeps a failure apart from decoded text. Without a newline find gives npos, and
      // substr then keeps the whole message.
      got = "!" + std::string(text.substr(0, text.find('\n')));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A part's content type that is no media type fails with the whole diagnostic, drawn on
// the part header's value.
TEST(decode_value, a_part_type_failure_is_the_whole_diagnostic) {
  const form_request form{parse::parse_media_type_bytes("multipart/form-data; boundary=b"), "b"};
  // The word ends at column 4, so the missing slash is reported at column 5 and the caret stands
  // just past the word.
  const form_field field{"f", "x", "text"};
  EXPECT_THAT(
      [&] { decode_value(form, field); },
      ThrowsMessage<parse::span_error>(StrEq("Error on line 1, column 5: Invalid media type: expected \"/\".\n"
                                             "  ╷\n"
                                             "1 │ text\n"
                                             "  │     ^\n"
                                             "  ╵")));
}

}  // namespace
}  // namespace ruelle::forms
