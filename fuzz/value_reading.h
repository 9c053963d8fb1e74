// What the media-type and disposition grammars share, read character by character for the
// fuzz targets' plain readings of them (fuzz_media_type, fuzz_disposition): a reading
// that derives from this one gets a cursor over the value and these items:
//   LWS   = *( [CRLF] 1*( SP / HTAB ) )
//   token = 1*( any but ()<>@,;:\"/[]?={}, SP, U+0000-U+001F, U+007F; or above U+007F )
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

class value_reading {
 public:
  // `value` must outlive the reading.
  explicit value_reading(std::u32string_view value) : v_(value) {}

 protected:
  static bool is_token_char(char32_t c) {
    return c > 0x7F || (c > 0x20 && c != 0x7F &&
                        std::u32string_view(U"()<>@,;:\\\"/[]?={}").find(c) == std::u32string_view::npos);
  }

  bool at_end() const { return at_ == v_.size(); }

  // Moves past `c` when it is next.
  bool literal(char32_t c) {
    if (at_end() || v_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A CR LF that no blank follows is left in place.
  void skip_lws() {
    for (;;) {
      std::size_t i = at_;
      if (v_.substr(i, 2) == U"\r\n") i += 2;
      if (!blank(i)) return;
      while (blank(i)) ++i;
      at_ = i;
    }
  }

  bool token(std::u32string& out) {
    const std::size_t from = at_;
    while (at_ < v_.size() && is_token_char(v_[at_])) ++at_;
    out = v_.substr(from, at_ - from);
    return at_ > from;
  }

  std::u32string_view v_;
  std::size_t at_ = 0;

 private:
  bool blank(std::size_t i) const { return i < v_.size() && (v_[i] == U' ' || v_[i] == U'\t'); }
};

}  // namespace fuzz
