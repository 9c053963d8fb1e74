/*
 * Checks how form_test decides from a request's content-type whether it carries a multipart form,
 * and which boundary it then hands on. outcome builds a request from a list of header values and
 * renders the three possible results, so a table can hold them side by side; the last test checks
 * that the parsed media type keeps its other parameters.
 */
#include "src/forms/form_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruelle::forms {
namespace {

// "none", the boundary in brackets, or "!" and the failure's first line.
std::string outcome(const std::vector<std::string>& content_types) {
  http::request request;
  request.method = "POST";
  request.headers.add("host", "localhost");
  for (const auto& value : content_types) request.headers.add("content-type", value);
  try {
    const std::optional<form_request> form = form_test(request);
    if (!form) return "none";
    return "[" + form->boundary + "]";
  } catch (const std::exception& e) {
    const std::string_view text = e.what();
    // The message goes on with a drawing of the source line; without a line break, find gives npos
    // and the whole text stays.
    return "!" + std::string(text.substr(0, text.find('\n')));
  }
}

TEST(form_test, requests) {
  // No header at all is "none", but an empty one is malformed and throws. Columns count from one:
  // "multipart/form-data; boundary=a" has 31 characters, so the joining comma is column 32. Of two
  // boundary parameters the last one counts.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "none"},
      {{"multipart/form-data; boundary=abc"}, "[abc]"},
      {{"MULTIPART/Form-Data; BOUNDARY=AbC"}, "[AbC]"},
      {{R"(multipart/form-data; boundary="a b:c")"}, "[a b:c]"},
      {{R"(multipart/form-data; boundary="")"}, "[]"},
      {{"multipart/form-data; charset=utf-8; boundary=x; boundary=y"}, "[y]"},
      // Each character of the boundary gives its low 8 bits.
      {{"multipart/form-data; boundary=\xe9t\xe9"}, "[\xe9t\xe9]"},
      {{"application/x-www-form-urlencoded"}, "none"},
      {{"multipart/mixed; boundary=abc"}, "none"},
      {{"multipart/form-data"}, "none"},
      {{"text/form-data; boundary=abc"}, "none"},
      {{""},
       "!Error on line 1, column 1: Invalid media type: expected "
       R"(/[^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+/.)"},
      {{"text/plain;;"},
       "!Error on line 1, column 12: Invalid media type: expected "
       R"(/[^()<>@,;:"\\/[\]?={} \t\x00-\x1F\x7F]+/.)"},
      {{"multipart/form-data; boundary"}, R"(!Error on line 1, column 30: Invalid media type: expected "=".)"},
      // A repeated header reads as its values joined with ",".
      {{"multipart/form-data; boundary=a", "text/plain"},
       "!Error on line 1, column 32: Invalid media type: expected no more input."},
  };
  for (const auto& [values, want] : cases)
    EXPECT_EQ(outcome(values), want) << (values.empty() ? "(none)" : values[0]);
}

TEST(form_test, keeps_the_media_type) {
  http::request request;
  request.headers.add("content-type", "multipart/form-data; boundary=b; charset=latin1");
  const std::optional<form_request> form = form_test(request);
  ASSERT_TRUE(form);
  EXPECT_EQ(to_string(form->type), "multipart/form-data; boundary=b; charset=latin1");
}

}  // namespace
}  // namespace ruelle::forms
