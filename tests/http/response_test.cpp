/*
 * Pins down how a response settles its headers when it is built, and which file_handle closes a
 * descriptor. The header tests flatten the headers of a finished response into one string, so
 * names, values and order all count in a comparison. The last test takes one descriptor through a
 * move, a copy and a move assignment, and asks the kernel whether a number is still open once an
 * owner has gone.
 */
#include "src/http/response.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ruelle::http {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Headers rendered as "name: value" lines, so a failure shows both sides.
std::string render(const response& r) {
  std::string out;
  for (const auto& [n, v] : r.headers()) out += n + ": " + v + "\n";
  return out;
}

TEST(response_rules, build_time_headers) {
  struct row {
    const char* name;
    header_list given;
    // Left as {}, this is the empty body, which the rows treat differently from a text or a
    // stream: a length given with it is kept.
    body b;
    const char* want;
  };
  // Lengths count bytes, not characters: "\xC3\xA9t\xC3\xA9" is three characters but 2 + 1 + 2 = 5
  // bytes. Added headers come after the given ones, while a replaced value stays in its place, as
  // the charset between a=1 and b does. A wrong length is corrected only where a text body shows
  // the true one.
  const row rows[] = {
      {"ascii text with a type",
       {{"Content-Type", "text/plain"}},
       text_body{"abc"},
       "content-type: text/plain\ncontent-length: 3\n"},
      {"non-ascii text gets a charset",
       {{"content-type", "text/plain"}},
       text_body{"\xC3\xA9t\xC3\xA9"},
       "content-type: text/plain; charset=utf-8\ncontent-length: 5\n"},
      {"another charset is replaced, parameters kept",
       {{"content-type", "Text/HTML; a=1; charset=latin1; b=\"x y\""}},
       text_body{"\xC3\xA9"},
       "content-type: text/html; a=1; charset=utf-8; b=\"x y\"\ncontent-length: 2\n"},
      {"utf-8 charset passes",
       {{"content-type", "text/plain; charset=UTF-8"}},
       text_body{"\xC3\xA9"},
       "content-type: text/plain; charset=UTF-8\ncontent-length: 2\n"},
      {"csutf8 passes",
       {{"content-type", "text/plain; charset=csUTF8"}},
       text_body{"\xC3\xA9"},
       "content-type: text/plain; charset=csUTF8\ncontent-length: 2\n"},
      {"no type for non-ascii text",
       {},
       text_body{"\xC3\xA9"},
       "content-type: application/octet-stream; charset=utf-8\ncontent-length: 2\n"},
      {"no body and no headers", {}, {}, "content-length: 0\n"},
      {"plain text without headers", {}, text_body{"Not Found"}, "content-length: 9\n"},
      {"given length equal stays", {{"content-length", "3"}}, text_body{"abc"}, "content-length: 3\n"},
      {"given length wrong is replaced", {{"content-length", "7"}}, text_body{"abc"}, "content-length: 3\n"},
      {"empty body keeps a given length (HEAD)",
       {{"content-length", "1000"}, {"accept-ranges", "bytes"}},
       {},
       "content-length: 1000\naccept-ranges: bytes\n"},
      {"empty body with headers gets length 0",
       {{"location", "http://h/x/"}},
       {},
       "location: http://h/x/\ncontent-length: 0\n"},
      {"stream keeps headers", {{"content-length", "5"}}, file_body{"f", 0, 5, {}}, "content-length: 5\n"},
      {"stream without length", {}, stream_body{}, ""},
      {"transfer coding suppresses length",
       {{"transfer-encoding", "chunked"}},
       text_body{"abc"},
       "transfer-encoding: chunked\n"},
      {"identity coding does not",
       {{"transfer-encoding", "Identity"}},
       text_body{"abc"},
       "transfer-encoding: Identity\ncontent-length: 3\n"},
  };
  // The status is 200 in each row, so only the given headers and the body decide the outcome.
  for (const auto& r : rows) EXPECT_EQ(render(response(200, r.given, r.b)), r.want) << r.name;
}

TEST(response_rules, status_below_100_fails) {
  // 99 and 100 are the two sides of the lower bound; the message must carry the refused number.
  EXPECT_THAT([] { response(99); }, ThrowsMessage<std::invalid_argument>(StrEq("Invalid status code: 99.")));
  EXPECT_NO_THROW(response(100));
}

TEST(response_rules, internal_error_response) {
  auto r = internal_error_response();
  EXPECT_EQ(r.status(), 500);
  // "Internal Server Error" is 8 + 1 + 6 + 1 + 5 = 21 bytes, and plain ASCII, so the type gets no
  // charset.
  EXPECT_EQ(render(r), "content-type: text/plain\ncontent-length: 21\n");
  EXPECT_EQ(std::get<text_body>(r.content()).text, "Internal Server Error");
}

TEST(response_rules, header_joins_repeated_values) {
  // The two names differ only in case, so they count as one header. Values join in the order
  // given, with a bare comma, and an absent name gives nullopt rather than an empty string.
  response r(200, {{"X-A", "1"}, {"x-a", "2"}});
  EXPECT_EQ(r.header("x-a"), "1,2");
  EXPECT_EQ(r.header("x-b"), std::nullopt);
}

// A descriptor has one owner: a move hands it on, a copy is a descriptor of its own
// for the same open file, and each owner closes its own.
TEST(file_handle, owns_its_descriptor) {
  // F_GETFD fails on a closed number. The kernel may hand a freed number out again, so opening
  // anything between a close and its check would make the check meaningless.
  const auto is_open = [](int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; };
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Kept outside the scopes so that the number can still be tested after the copy that owned it is
  // gone.
  int copied_fd = -1;
  {
    file_handle first(fd);
    file_handle moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), fd);
    {
      const file_handle copy(moved);
      copied_fd = copy.get();
      EXPECT_TRUE(is_open(copied_fd));
      EXPECT_NE(copied_fd, fd);
      // The close-on-exec flag belongs to the descriptor, not to the open file, and a plain dup()
      // would drop it, so the copy has to set it anew.
      EXPECT_NE(::fcntl(copied_fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_FALSE(is_open(copied_fd));
    EXPECT_TRUE(is_open(fd));
    file_handle assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), fd);
    EXPECT_FALSE(moved);
  }
  EXPECT_FALSE(is_open(fd));
  const file_handle empty;
  EXPECT_FALSE(empty);
  // Copying an empty handle must give another empty one, with no descriptor to duplicate.
  EXPECT_FALSE(file_handle(empty));
}

}  // namespace
}  // namespace ruelle::http
