#include "src/static/path_media_type.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "src/parse/ascii.h"
#include "src/parse/last_value.h"
#include "src/parse/per_thread.h"
#include "src/static/extension_table.h"

namespace ruelle::static_site {
namespace {

// Longer than any extension in the table; a longer text cannot match.
constexpr std::size_t max_extension = 32;

// The rows of each first byte: the table is sorted, so they stand together, from
// row_of_first_byte[b] to row_of_first_byte[b + 1]. A search looks only among them.
const std::array<std::uint16_t, 257>& row_of_first_byte() {
  static const std::array<std::uint16_t, 257> rows = [] {
    std::array<std::uint16_t, 257> first{};
    std::size_t row = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      first[b] = static_cast<std::uint16_t>(row);
      while (row < extension_types.size() && !extension_types[row].extension.empty() &&
             static_cast<unsigned char>(extension_types[row].extension.front()) == b)
        ++row;
    }
    first[256] = static_cast<std::uint16_t>(row);
    return first;
  }();
  return rows;
}

// An extension of at most max_extension bytes, kept without allocating.
struct extension_key {
  std::array<char, max_extension> chars{};
  std::size_t length = 0;

  bool operator==(std::string_view other) const { return std::string_view(chars.data(), length) == other; }
  extension_key& operator=(std::string_view text) {
    length = std::min(text.size(), chars.size());
    std::copy_n(text.data(), length, chars.data());
    return *this;
  }
};

// A site serves few kinds of files, mostly one after the other: each thread keeps its
// last extension and its type.
struct media_type_memo : parse::last_value<extension_key, std::optional<std::string_view>> {};

}  // namespace

std::optional<std::string_view> media_type_for_extension(std::string_view extension) noexcept {
  if (extension.empty()) return std::nullopt;  // every row has an extension
  const auto& first = row_of_first_byte();
  const auto b = static_cast<unsigned char>(extension.front());
  const auto begin = extension_types.begin() + first[b];
  const auto end = extension_types.begin() + first[b + 1];
  auto it = std::lower_bound(begin, end, extension,
                             [](const extension_type& row, std::string_view key) { return row.extension < key; });
  if (it == end || it->extension != extension) return std::nullopt;
  return it->media_type;
}

std::optional<std::string_view> media_type_for_path(std::string_view path) noexcept {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return std::nullopt;
  std::string_view rest = path.substr(dot + 1);

  std::array<char, max_extension> lowered;
  std::size_t n = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (n == lowered.size()) return std::nullopt;
    char c = rest[i];
    if (parse::ascii::is_upper(c)) {
      c = parse::ascii::lower(c);
    } else if (c == '\xE2' && rest.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN lowers to "k"
      c = 'k';
      i += 2;
    }
    lowered[n++] = c;
  }
  const std::string_view extension(lowered.data(), n);
  return parse::per_thread<media_type_memo>().get(extension, [extension](std::optional<std::string_view>& type) {
    type = media_type_for_extension(extension);
  });
}

}  // namespace ruelle::static_site
