#include "src/static/path_media_type.h"

#include <algorithm>
#include <array>

#include "src/parse/ascii.h"
#include "src/static/extension_table.h"

namespace ruelle::static_site {
namespace {

// Longer than any extension in the table; a longer text cannot match.
constexpr std::size_t max_extension = 32;

}  // namespace

std::optional<std::string_view> media_type_for_extension(std::string_view extension) noexcept {
  const auto& rows = extension_types;
  auto it = std::lower_bound(rows.begin(), rows.end(), extension,
                             [](const extension_type& row, std::string_view key) {
                               return row.extension < key;
                             });
  if (it == rows.end() || it->extension != extension) return std::nullopt;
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
    if (ascii::is_upper(c)) {
      c = ascii::lower(c);
    } else if (rest.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN lowers to "k"
      c = 'k';
      i += 2;
    }
    lowered[n++] = c;
  }
  return media_type_for_extension(std::string_view(lowered.data(), n));
}

}  // namespace ruelle::static_site
