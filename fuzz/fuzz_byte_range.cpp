// Byte ranges from an arbitrary `range` value and file length. The first byte chooses
// the method (bit 0: HEAD) and how the length is given (bit 1: the next 8 bytes, any
// length up to 2^63 - 1; otherwise the next byte, 0-255, where the edges are near); the
// rest is the header value. Checks:
// - decide_byte_range answers as its rules say, worked out here another way (the form
//   split at the first "-", 128-bit arithmetic for the numbers), failing only for a
//   number past 2^63 - 1 and then with its exact text;
// - a partial answer lies inside the file: first <= last < length;
// - the file response agrees: 206 with the range's content-range, content-length and
//   file region, 200 with the whole file, 416 with no content-range and no body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/static/byte_range.h"
#include "src/static/file_response.h"

namespace {

using namespace ruelle;
using namespace ruelle::static_site;
using kind = byte_range_answer::kind;
using int128 = __int128;

constexpr int128 int64_max = std::numeric_limits<std::int64_t>::max();

void require(bool ok) {
  if (!ok) std::abort();
}

// The value of a run of digits, or -1 once it passes 2^63 - 1.
int128 number(const std::string& digits) {
  int128 value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
    if (value > int64_max) return -1;
  }
  return value;
}

// The answer the rules give, or the text of the failure.
struct expected {
  byte_range_answer answer;
  std::optional<std::string> failure;
};

expected expect(std::string_view value, std::int64_t length) {
  constexpr std::string_view digits = "0123456789";
  if (!value.starts_with("bytes=")) return {};
  const std::string_view runs = value.substr(6);
  const std::size_t dash = runs.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string first_run(runs.substr(0, dash)), last_run(runs.substr(dash + 1));
  if (first_run.find_first_not_of(digits) != std::string::npos ||
      last_run.find_first_not_of(digits) != std::string::npos)
    return {};
  if (first_run.empty() && last_run.empty()) return {};
  const auto too_large = [](const std::string& digits) {
    return expected{{}, "Range number " + digits + " is larger than 9223372036854775807."};
  };
  int128 first, last;
  if (!first_run.empty()) {
    first = number(first_run);
    if (first < 0) return too_large(first_run);
    last = last_run.empty() ? length - 1 : number(last_run);
    if (last < 0 && !last_run.empty()) return too_large(last_run);
  } else {
    const int128 suffix = number(last_run);
    if (suffix < 0) return too_large(last_run);
    first = suffix > length ? 0 : length - suffix;
    last = length - 1;
  }
  if (first > last) return {};
  if (last >= length) last = length - 1;
  if (first >= length) return {{kind::unsatisfiable}, std::nullopt};
  return {{kind::partial, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)}, std::nullopt};
}

void check_response(const byte_range_answer& answer, std::string_view value, std::int64_t length, bool head) {
  http::request request;
  request.method = head ? "HEAD" : "GET";
  request.headers = {{"range", value}};
  const file_facts facts{length, {}};
  const http::response response = file_response(request, "f.txt", "f.txt", facts, {});
  const auto* file = std::get_if<http::file_body>(&response.content());
  require(head ? file == nullptr : (file != nullptr) == (answer.answer != kind::unsatisfiable));
  switch (answer.answer) {
    case kind::whole_file:
      require(response.status() == 200 && response.header("content-length") == std::to_string(length));
      require(!response.header("content-range"));
      require(!file || (file->offset == 0 && file->length == static_cast<std::uint64_t>(length)));
      break;
    case kind::unsatisfiable:
      require(response.status() == 416 && !response.header("content-range"));
      break;
    case kind::partial: {
      const std::uint64_t size = answer.last - answer.first + 1;
      require(response.status() == 206 && response.header("content-length") == std::to_string(size));
      require(response.header("content-range") == "bytes " + std::to_string(answer.first) + "-" +
                                                      std::to_string(answer.last) + "/" + std::to_string(length));
      require(!file || (file->offset == answer.first && file->length == size));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool head = data[0] & 1;
  std::int64_t length;
  std::size_t at;
  if (data[0] & 2) {
    if (size < 9) return 0;
    std::uint64_t bits;
    std::memcpy(&bits, data + 1, 8);
    length = static_cast<std::int64_t>(bits >> 1);
    at = 9;
  } else {
    length = data[1];
    at = 2;
  }
  const std::string_view value(reinterpret_cast<const char*>(data) + at, size - at);

  const expected want = expect(value, length);
  byte_range_answer got;
  try {
    got = decide_byte_range(value, length);
  } catch (const std::out_of_range& e) {
    require(want.failure == e.what());
    return 0;
  }
  require(!want.failure && got.answer == want.answer.answer && got.first == want.answer.first &&
          got.last == want.answer.last);
  if (got.answer == kind::partial) require(got.first <= got.last && got.last < static_cast<std::uint64_t>(length));
  check_response(got, value, length, head);
  return 0;
}
