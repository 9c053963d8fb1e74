/*
 * Feeds bodies to a multipart_parser and compares the events it reports with expected text. run
 * passes pieces to next, which takes bytes off the front of its input and returns one event at a
 * time, then calls finish to learn whether the body was complete. parsegrind repeats run with the
 * body whole, byte by byte and split at each position, so the tables using it also prove that
 * state survives any cut. The multipart_stream fixture instead keeps one parser across several
 * feeds, to see when content is released and what happens after a failure.
 */
#include "src/forms/multipart_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ruelle::forms {
namespace {

using namespace std::string_literals;
using event = multipart_parser::event;

// Feeds `pieces` in order and renders what the parser reports:
//   H{name=value;...} for a header block, C[...] for a part's content (its pieces joined),
//   E for a part's end, D for the body's completion, !<what()> for a failure.
// Checks on the way that content pieces are never empty and that need_more comes only
// when the input is used up.
std::string run(std::string_view boundary, const std::vector<std::string_view>& pieces,
                const form_limits& limits = {}) {
  multipart_parser parser(boundary, limits);
  std::string out;
  bool in_content = false;
  bool done = false;
  try {
    for (std::string_view input : pieces) {
      // next shortens input as it consumes it, so one piece is passed again and again until the
      // parser has used it up.
      for (;;) {
        const event e = parser.next(input);
        // Content may arrive in any number of pieces, with need_more between them. Only another
        // kind of event closes the bracket, so "hel" and "lo" render as C[hello] just as "hello"
        // does.
        if (e != event::content && e != event::need_more && in_content) {
          out += "]";
          in_content = false;
        }
        if (e == event::need_more) {
          EXPECT_TRUE(input.empty());
          break;
        }
        if (e == event::headers) {
          out += "H{";
          bool first = true;
          // The expected texts list headers in byte order of their names, not in the order they
          // were sent.
          for (const auto& [name, value] : parser.headers()) {
            out += (first ? "" : ";") + name + "=" + value;
            first = false;
          }
          out += "}";
        } else if (e == event::content) {
          EXPECT_FALSE(parser.content().empty());
          if (!in_content) out += "C[";
          in_content = true;
          out += parser.content();
        } else if (e == event::part_end) {
          out += "E";
        } else if (e == event::done) {
          EXPECT_TRUE(input.empty());
          // Each piece fed after completion brings done again, so D is written only the first
          // time.
          if (!done) out += "D";  // later bytes are epilogue
          done = true;
          break;
        }
      }
    }
    // Throws if the body stopped before its close delimiter and the CR LF behind it; after done it
    // returns quietly.
    parser.finish();
    if (in_content) out += "]";
  } catch (const std::exception& e) {
    // A failure inside content still closes the bracket: "abc" and then the end of the body gives
    // C[abc] and the message.
    if (in_content) out += "]";
    out += "!";
    out += e.what();
  }
  return out;
}

// Beast's "parsegrind": the same body fed whole, one byte at a time, and split in two at
// every position must always be reported the same way.
std::string parsegrind(std::string_view boundary, std::string_view body, const form_limits& limits = {}) {
  const std::string whole = run(boundary, {body}, limits);
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
  EXPECT_EQ(run(boundary, bytes, limits), whole) << "fed byte by byte: " << body;
  // Both ends are included, so the parser is also given an empty first piece and an empty last
  // one, which must change nothing.
  for (std::size_t i = 0; i <= body.size(); ++i)
    EXPECT_EQ(run(boundary, {body.substr(0, i), body.substr(i)}, limits), whole)
        << "split at " << i << ": " << body;
  return whole;
}

// The first text is expected where a pair breaks after its first byte, as in CR without LF or "-"
// without a second "-". The second is expected where the byte after a delimiter and its blanks
// cannot follow there, such as a letter or a lone LF.
const std::string mime1 = "!MultipartError: Failed to parse multipart mime 1";
const std::string mime2 = "!MultipartError: Failed to parse multipart mime 2";
const std::string bad_name = "!MultipartError: Invalid header field name";
const std::string bad_ending = "!MultipartError: Bad multipart ending";

// For each case, want holds the text that run should return for body; name labels the case, and in
// self_overlapping_boundaries it is the boundary itself.
struct body_case {
  std::string name;
  std::string body;
  std::string want;
};

TEST(multipart_parser, bodies) {
  // A delimiter counts only at the body's start or after CR LF. So in "junk--b" the first one is
  // preamble, the next is already the close delimiter, and the result is a bare D. The CR LF
  // before a delimiter is never content, which is why "\r\n\r\n\r\n--b--" gives a part with no C.
  // The case with a NUL needs the s suffix: a string made from a plain literal would end at that
  // byte.
  const body_case cases[] = {
      {"one field", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n--b--\r\n",
       R"(H{content-disposition=form-data; name="a"}C[hello]ED)"},
      {"two parts", "--b\r\na: 1\r\n\r\nx\r\n--b\r\na: 2\r\n\r\ny\r\n--b--\r\n", "H{a=1}C[x]EH{a=2}C[y]ED"},
      {"preamble", "any \xff bytes\r\n--b\r\n\r\nx\r\n--b--\r\n", "H{}C[x]ED"},
      {"preamble of CR LF only", "\r\n--b\r\n\r\nx\r\n--b--\r\n", "H{}C[x]ED"},
      {"preamble with a near delimiter", "\r\n--a\r\n-\r\n--b\r\n\r\nx\r\n--b--\r\n", "H{}C[x]ED"},
      {"delimiter not after CR LF is preamble", "junk--b\r\n\r\nx\r\n--b--\r\n", "D"},
      {"no delimiter after CR LF", "junk--b\r\n\r\nx", bad_ending},
      {"empty body", "", bad_ending},
      {"wrong boundary", "--c\r\n\r\nx\r\n--c--\r\n", bad_ending},
      {"close delimiter only", "--b--\r\n", "D"},
      {"close without CR LF", "--b\r\n\r\nx\r\n--b--", "H{}C[x]E" + bad_ending},
      {"close with CR only", "--b\r\n\r\nx\r\n--b--\r", "H{}C[x]E" + bad_ending},
      {"close then blanks then CR LF", "--b-- \t \r\n", "D"},
      {"close then blanks then a letter", "--b--  x\r\n", mime2},
      {"close then CR without LF", "--b--\rx", mime1},
      {"close then LF alone", "--b--\n", mime2},
      {"epilogue ignored", "--b--\r\n\xff\r\n--b\r\ngarbage--", "D"},
      {"blanks after a delimiter", "--b \t\r\n\r\nx\r\n--b\t--\r\n", "H{}C[x]ED"},
      {"delimiter followed by a letter", "--bz\r\n", mime2},
      {"content ends at a delimiter followed by a letter", "--b\r\n\r\nx\r\n--bz\r\n", "H{}C[x]E" + mime2},
      {"delimiter then CR without LF", "--b\rx", mime1},
      {"dash then no dash", "--b-x", mime1},
      {"dash then end", "--b-", bad_ending},
      {"delimiter then end", "--b", bad_ending},
      {"empty header block and empty content", "--b\r\n\r\n\r\n--b--\r\n", "H{}ED"},
      {"content with partial delimiters", "--b\r\n\r\n\r\n-\r\n--\r\n--c\r\r\n--a-\r\n--b--\r\n",
       "H{}C[\r\n-\r\n--\r\n--c\r\r\n--a-]ED"},
      {"content ending in a partial delimiter", "--b\r\n\r\n\r\n--\r\n--b--\r\n", "H{}C[\r\n--]ED"},
      {"content with NUL and CR LF", "--b\r\n\r\na\0\r\nb\r\n--b--\r\n"s, "H{}C[a\0\r\nb]ED"s},
      {"body ends in content", "--b\r\n\r\nabc\r\n--", "H{}C[abc]" + bad_ending},
      {"body ends in a header block", "--b\r\na: v\r\n", bad_ending},
      {"body ends in a header name", "--b\r\nab", bad_ending},
      {"names lower-cased, values kept", "--b\r\nX-Name: V a L\r\n\r\n\r\n--b--\r\n", "H{x-name=V a L}ED"},
      {"blanks before a value skipped, after kept", "--b\r\na: \t v \t\r\n\r\n\r\n--b--\r\n", "H{a=v \t}ED"},
      {"empty value", "--b\r\na:\r\nb:  \r\n\r\n\r\n--b--\r\n", "H{a=;b=}ED"},
      {"later header replaces earlier", "--b\r\nA: 1\r\na: 2\r\n\r\n\r\n--b--\r\n", "H{a=2}ED"},
      {"folded header joined with nothing", "--b\r\na: one\r\n \t two\r\n\tthree\r\nb: 4\r\n\r\n\r\n--b--\r\n",
       "H{a=onetwothree;b=4}ED"},
      {"folded blank line", "--b\r\na: one\r\n  \r\n\r\n\r\n--b--\r\n", "H{a=one}ED"},
      {"first name byte is anything", "--b\r\n(x: 1\r\n::2\r\n\x01y: 3\r\n\r\n\r\n--b--\r\n",
       "H{\x01y=3;(x=1;:=2}ED"},
      {"first line may start with a blank", "--b\r\n\ta: 1\r\n\r\n\r\n--b--\r\n", "H{\ta=1}ED"},
      {"DEL is a name byte", "--b\r\na\x7f: 1\r\n\r\n\r\n--b--\r\n", "H{a\x7f=1}ED"},
      {"space in a name", "--b\r\nna me: v\r\n\r\n", bad_name},
      {"space before the colon", "--b\r\nname : v\r\n\r\n", bad_name},
      {"separator in a name", "--b\r\nna/me: v\r\n\r\n", bad_name},
      {"non-ASCII byte in a name", "--b\r\nna\xc3\xa9: v\r\n\r\n", bad_name},
      {"line without a colon", "--b\r\nname\r\n\r\n", bad_name},
      {"header line CR without LF", "--b\r\na: v\rx\r\n\r\n", mime1},
      {"empty value CR without LF", "--b\r\na:\rx", mime1},
      {"header block end CR without LF", "--b\r\na: v\r\n\rx", mime1},
      {"invalid UTF-8 in a value", "--b\r\na: \xff\r\n\r\n\r\n--b--\r\n",
       "!Invalid UTF-8 byte sequence at offset 0"},
      {"invalid UTF-8 as a name's first byte", "--b\r\n\xc3: v\r\n\r\n\r\n--b--\r\n",
       "!Invalid UTF-8 byte sequence at offset 0"},
      {"UTF-8 in a value", "--b\r\na: \xc3\xa9t\xc3\xa9\r\n\r\n\r\n--b--\r\n", "H{a=\xc3\xa9t\xc3\xa9}ED"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsegrind("b", c.body), c.want) << c.name;
}

// Delimiters whose prefixes recur inside them, where a naive restart would miss a match.
TEST(multipart_parser, self_overlapping_boundaries) {
  // In the last case the delimiter is CR LF "--" CR LF "--a". After "x" the parser matches CR LF
  // "--" CR LF "--" and then meets CR instead of "a". The second CR LF "--" must still count as
  // the start of a new match, so only the first four bytes are released and the content is "x" CR
  // LF "--". Dropping the whole partial match would miss the delimiter.
  const body_case cases[] = {
      {"--", "\r\n----\r\n\r\n\r\n---\r\n------\r\n", "H{}C[\r\n---]ED"},
      {"ab", "--ab\r\n\r\n\r\n--a\r\n--aab\r\n--ab--\r\n", "H{}C[\r\n--a\r\n--aab]ED"},
      {"", "--\r\n\r\nx\r\n-\r\n----\r\n", "H{}C[x\r\n-]ED"},
      {"\r\n--a", "--\r\n--a\r\n\r\nx\r\n--\r\n--\r\n--a--\r\n", "H{}C[x\r\n--]ED"},
  };
  // The name serves as the boundary here.
  for (const auto& c : cases) EXPECT_EQ(parsegrind(c.name, c.body), c.want) << c.name;
}

// A fixture that feeds a parser and tracks how much content has come out.
class multipart_stream : public ::testing::Test {
 protected:
  // Feeds `bytes` and drains events until need_more; returns the events seen.
  std::string feed(std::string_view bytes) {
    std::string events;
    for (;;) {
      const event e = parser_.next(bytes);
      // done has to end the loop as well: the parser goes on answering it once the body is
      // complete, so waiting for need_more would never return. What is left below is headers,
      // content or part_end.
      if (e == event::need_more || e == event::done) return events;
      // content_ grows over all feeds of a test, so sizes checked later are totals.
      if (e == event::content) content_ += parser_.content();
      events += e == event::headers ? "H" : e == event::content ? "C" : "E";
    }
  }
  multipart_parser parser_{"boundary"};
  std::string content_;
};

TEST_F(multipart_stream, content_comes_out_as_it_arrives) {
  feed("--boundary\r\n\r\n");
  feed(std::string(100000, 'x'));
  EXPECT_EQ(content_.size(), 100000u);
  // Only what may begin a delimiter is held back.
  feed("y\r\n--bound");
  // Only "y" came out; the 9 bytes of CR LF "--bound" wait, as they may still become a delimiter.
  EXPECT_EQ(content_.size(), 100001u);
  // "a" and "r" extend the match and "x" breaks it, so the held bytes are released together with
  // these three.
  feed("arx");
  EXPECT_EQ(content_, std::string(100000, 'x') + "y\r\n--boundarx");
  EXPECT_EQ(feed("\r\n--boundary--\r\n"), "E");
  EXPECT_TRUE(parser_.is_done());
}

TEST_F(multipart_stream, a_failure_is_final) {
  feed("--boundary\r\n\r\nx\r\n--boundary");
  EXPECT_THROW(feed("?"), multipart_error);
  try {
    // These bytes would be valid right after a delimiter, so an exception here can only be the
    // earlier failure coming back.
    feed("\r\n\r\n");
    FAIL() << "no failure";
  } catch (const multipart_error& e) {
    // what() carries the "MultipartError: " prefix, message() the bare text.
    EXPECT_STREQ(e.what(), "MultipartError: Failed to parse multipart mime 2");
    EXPECT_EQ(e.message(), "Failed to parse multipart mime 2");
  }
  EXPECT_THROW(parser_.finish(), multipart_error);
}

TEST_F(multipart_stream, events_wait_for_the_caller) {
  // One piece holding two whole parts yields their events one call at a time.
  EXPECT_EQ(feed("--boundary\r\n\r\na\r\n--boundary\r\n\r\nb\r\n--boundary--\r\n"), "HCEHCE");
  EXPECT_EQ(content_, "ab");
  EXPECT_NO_THROW(parser_.finish());
}

// The limits, made small so that every body can be split at every byte: a header block
// of at most 16 bytes, at most 2 parts.
TEST(multipart_parser, limits) {
  // The parser itself does not apply value_bytes: 31 bytes of content pass below despite the 4.
  const form_limits small{.value_bytes = 4, .header_block_bytes = 16, .parts = 2};
  const std::string block_too_large =
      "!MultipartError: Form too large: a part header block is longer than 16 bytes";
  const std::string parts_too_many = "!MultipartError: Form too large: more than 2 parts";
  // The block is counted from the byte after the delimiter's line up to the LF of the blank line:
  // "a: 012345678" is 12 bytes and two CR LFs make 16, so one more digit fails. Line ends, folds
  // and skipped blanks count as well. A part is counted at the LF ending its delimiter's line, and
  // a close delimiter is not counted, so two parts and a close pass.
  const body_case cases[] = {
      {"block of 16 bytes", "--b\r\na: 012345678\r\n\r\nx\r\n--b--\r\n", "H{a=012345678}C[x]ED"},
      {"block of 17 bytes, the last one the LF ending it", "--b\r\na: 0123456789\r\n\r\nx\r\n--b--\r\n",
       block_too_large},
      {"the 17th byte is a value byte", "--b\r\na: 01234567890123456789", block_too_large},
      {"the 17th byte is a name byte", "--b\r\nabcdefghijklmnopqrstuvwxyz: v", block_too_large},
      {"many short lines", "--b\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", block_too_large},
      {"folded lines count", "--b\r\na: 1\r\n 2\r\n 3\r\n 4\r\n 5\r\n\r\n", block_too_large},
      {"blanks before a value count", "--b\r\na:" + std::string(20, ' ') + "v\r\n\r\n", block_too_large},
      // A byte is read by the grammar before it is counted.
      {"a malformed 17th byte fails for itself", "--b\r\nabcdefghijklmnop q: v\r\n\r\n", bad_name},
      {"a malformed 18th byte comes too late", "--b\r\nabcdefghijklmnopq r: v\r\n\r\n", block_too_large},
      {"each part has its own block", "--b\r\na: 012345678\r\n\r\n\r\n--b\r\nb: 012345678\r\n\r\n\r\n--b--\r\n",
       "H{a=012345678}EH{b=012345678}ED"},
      {"content, preamble and epilogue are not limited",
       "0123456789012345678901234567890\r\n--b\r\n\r\n0123456789012345678901234567890\r\n--b--\r\n"
       "0123456789012345678901234567890",
       "H{}C[0123456789012345678901234567890]ED"},
      {"two parts", "--b\r\n\r\nx\r\n--b\r\n\r\ny\r\n--b--\r\n", "H{}C[x]EH{}C[y]ED"},
      {"a third part", "--b\r\n\r\nx\r\n--b\r\n\r\ny\r\n--b\r\n\r\nz\r\n--b--\r\n",
       "H{}C[x]EH{}C[y]E" + parts_too_many},
      {"a third part fails at the LF after its delimiter", "--b\r\n\r\n\r\n--b\r\n\r\n\r\n--b \r\n",
       "H{}EH{}E" + parts_too_many},
      {"a malformed third delimiter fails for itself", "--b\r\n\r\n\r\n--b\r\n\r\n\r\n--b \rx",
       "H{}EH{}E" + mime1},
  };
  for (const auto& c : cases) EXPECT_EQ(parsegrind("b", c.body, small), c.want) << c.name;
}

// The limits in force: a header block of 64 KiB, here one long content-disposition.
TEST(multipart_parser, default_header_block_limit) {
  // The 18 is the 17 bytes of form-data; name=" and the closing quote. For 65536 this leaves 65493
  // letters. A block below 43 would make the unsigned subtraction wrap.
  const auto value = [](std::size_t block) {
    // The block is "content-disposition: " (21 bytes), the value, CR LF, CR LF.
    return "form-data; name=\"" + std::string(block - 21 - 4 - 18, 'n') + "\"";
  };
  const std::string at_limit = "--b\r\ncontent-disposition: " + value(65536) + "\r\n\r\nx\r\n--b--\r\n";
  const std::string past_limit = "--b\r\ncontent-disposition: " + value(65537) + "\r\n\r\nx\r\n--b--\r\n";
  // The block starts at byte 5 and ends at 65541 (65542 past the limit).
  for (const std::size_t split : {0, 5, 6, 40000, 65540, 65541, 65542}) {
    // The splits fall on and around the block's edges, since trying each position, as parsegrind
    // does, would mean over 65000 runs of a 65 KB body.
    const std::string_view a = at_limit, p = past_limit;
    EXPECT_EQ(run("b", {a.substr(0, split), a.substr(split)}), "H{content-disposition=" + value(65536) + "}C[x]ED")
        << "split at " << split;
    EXPECT_EQ(run("b", {p.substr(0, split), p.substr(split)}),
              "!MultipartError: Form too large: a part header block is longer than 65536 bytes")
        << "split at " << split;
  }
}

// Header name bytes after the first, over all 256 byte values.
TEST(multipart_parser, header_name_bytes) {
  const std::string_view separators = "()<>@,;\\\"/[]?={}";
  // b is an int so that the loop can end at 256 and the range test below sees 128 to 255 as
  // positive, which a signed char would not give.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // A colon would end the name early: "x:y: v" is a header x with the value "y: v", neither of
    // the two outcomes checked here.
    if (c == ':') continue;
    // The s suffix makes this string concatenation, where a plain literal plus a char would be
    // pointer arithmetic. It also keeps the byte 0 in the body.
    const std::string body = "--b\r\nx"s + c + "y: v\r\n\r\n\r\n--b--\r\n";
    const bool name_byte = b >= 0x21 && b <= 0x7F && separators.find(c) == std::string_view::npos;
    // Names come out in lower case, so "A" (65) is expected as "a" (97).
    const std::string name = "x"s + static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b) + "y";
    EXPECT_EQ(run("b", {body}), name_byte ? "H{" + name + "=v}ED" : bad_name) << "byte " << b;
  }
}

}  // namespace
}  // namespace ruelle::forms
