// The request reader against Beast's own request parser, on arbitrary bytes. The first
// byte sets how the bytes arrive (bits 0-3: pieces of 1 to 16 bytes, or all at once when
// 0) and the room the reader gets for each piece of body (bits 4-7: 1 to 16 bytes); the
// rest is what a client sent: requests one after another, up to 8 of them read in turn, each
// from where the one before it ended, while both parsers read the one before it whole.
// Both parsers read with the server's header limit (64 KiB; campaigns let inputs grow past
// it), the same body limit and the same pieces, and the reader puts every request into the
// same request_head, as a session does. Checks, for each request:
// - both stop at the same byte, with the same error;
// - once the header is read, the reader's method, target and version are those of Beast's
//   message, and so are its fields (names and values) with the fields of each name in the
//   same order; Beast's message also gets a chunked body's trailer fields, as they
//   arrive later, and the reader drops them; and so are what the session reads before
//   forming the Request: whether Host is given, the first Expect, every
//   Transfer-Encoding joined;
// - once both are done, the body the reader handed out piece by piece, never past its
//   room, is Beast's body.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/http/request_reader.h"

namespace {

namespace bhttp = boost::beast::http;
using ruelle::http::request_head;
using ruelle::http::request_reader;

void require(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr std::uint32_t header_limit = 64 * 1024;
constexpr std::uint64_t body_limit = 1 << 16;

// Offers the parser the input `piece` bytes more at a time (all at once for 0), as a
// socket would deliver it, until it is done, fails or has used all the input: the header
// alone first, as the session reads it, then the body. `give_room` runs before each offer,
// `take_body` after, `header_read` once the header is. Returns how many bytes the parser
// used.
template <class GiveRoom, class TakeBody, class HeaderRead>
std::size_t feed(bhttp::basic_parser<true>& parser, std::string_view input, std::size_t piece,
                 boost::beast::error_code& ec, GiveRoom give_room, TakeBody take_body, HeaderRead header_read) {
  parser.header_limit(header_limit);
  parser.body_limit(body_limit);
  parser.eager(false);
  bool header_seen = false;
  std::size_t at = 0;
  for (std::size_t arrived = 0;;) {
    arrived = piece == 0 ? input.size() : std::min(input.size(), arrived + piece);
    while (!parser.is_done() && at < arrived) {
      give_room();
      const std::size_t used = parser.put(boost::asio::buffer(input.data() + at, arrived - at), ec);
      at += used;
      take_body();
      if (!header_seen && parser.is_header_done()) {
        header_seen = true;
        header_read();
        parser.eager(true);
      }
      if (ec == bhttp::error::need_buffer) {
        ec = {};
        continue;
      }
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return at;
      if (used == 0) break;
    }
    if (parser.is_done() || arrived == input.size()) return at;
  }
}

// Reads the request at the start of `input` with both parsers and compares them; returns
// how many bytes both used when both read it whole, nullopt otherwise.
std::optional<std::size_t> read_one(std::string_view input, std::size_t piece, std::size_t room,
                                    request_head& head) {
  bhttp::request_parser<bhttp::string_body> theirs;
  boost::beast::error_code ec_theirs;
  // Beast's message takes the trailer's fields too, each after the others of its name:
  // the header's fields are copied as soon as it is read.
  using field_list = std::vector<std::pair<std::string, std::string>>;
  field_list theirs_by_name;
  std::string theirs_framing;  // Host given, the first Expect, every Transfer-Encoding joined
  const std::size_t at_theirs = feed(
      theirs, input, piece, ec_theirs, [] {}, [] {},
      [&] {
        const auto& message = theirs.get();
        for (const auto& field : message) theirs_by_name.emplace_back(lower(field.name_string()), field.value());
        const auto expect = message.find(bhttp::field::expect);
        theirs_framing = std::string(message.count(bhttp::field::host) ? "host" : "-") + "|" +
                         (expect == message.end() ? "-" : "=" + std::string(expect->value())) + "|";
        bool first = true;
        for (auto [te, end] = message.equal_range(bhttp::field::transfer_encoding); te != end; ++te) {
          theirs_framing += (first ? "=" : ",") + std::string(te->value());
          first = false;
        }
      });

  request_reader ours(head);
  boost::beast::error_code ec_ours;
  std::string body;
  char space[16];
  const std::size_t at_ours = feed(
      ours, input, piece, ec_ours, [&] { ours.set_body_room(space, room); },
      [&] {
        require(ours.body_room() <= room);
        body.append(space, room - ours.body_room());
      },
      [] {});

  require(at_ours == at_theirs);
  require(ec_ours == ec_theirs);
  require(ours.is_header_done() == theirs.is_header_done());
  require(ours.is_done() == theirs.is_done());
  if (!ours.is_header_done()) return std::nullopt;
  const auto& message = theirs.get();
  const auto& raw = ours.head();
  require(raw.method == std::string_view(message.method_string()));
  require(raw.target == std::string_view(message.target()));
  require(raw.version == (message.version() == 10 ? 10u : 11u));
  // Beast's message files a repeated field after the others of its name; the reader keeps
  // arrival order, names lower-cased. Grouped by name, both must list the same fields in
  // the same order.
  field_list ours_by_name;
  for (const auto& [name, value] : raw.headers) ours_by_name.emplace_back(name, value);
  for (auto* list : {&ours_by_name, &theirs_by_name}) {
    std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  require(ours_by_name == theirs_by_name);
  const std::string ours_framing = std::string(head.has_host ? "host" : "-") + "|" +
                                   (head.expect ? "=" + std::string(*head.expect) : "-") + "|" +
                                   (head.transfer_encoding ? "=" + *head.transfer_encoding : "");
  require(ours_framing == theirs_framing);
  if (!ours.is_done()) return std::nullopt;
  require(body == message.body());
  if (ec_ours) return std::nullopt;
  return at_ours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] & 15;
  const std::size_t room = (data[0] >> 4) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  request_head head;
  for (int request = 0; request < 8 && !input.empty(); ++request) {
    const std::optional<std::size_t> used = read_one(input, piece, room, head);
    if (!used || *used == 0) break;
    input.remove_prefix(*used);
  }
  return 0;
}
