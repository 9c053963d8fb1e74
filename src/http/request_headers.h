// The header fields of a Request: names lower-cased, values as received, in arrival order,
// a repeated field staying as separate entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruelle::http {

// All names and values live back to back in one text, and each entry is its offsets into
// it: new fields are written over the storage of the fields before, so that a session
// reading request after request into the same list allocates only for a header larger
// than those before it. Offsets, not views, so that a copy or a move stays valid.
class request_headers {
 public:
  using field = std::pair<std::string_view, std::string_view>;  // (name, value)

  request_headers() = default;
  request_headers(std::initializer_list<field> fields);
  request_headers(const request_headers& other);
  request_headers(request_headers&& other) noexcept;
  request_headers& operator=(const request_headers& other);
  request_headers& operator=(request_headers&& other) noexcept;

  // Appends a field; the name is lower-cased.
  void add(std::string_view name, std::string_view value);
  // Exchanges the fields and the storage of the two lists, copying nothing.
  void swap(request_headers& other) noexcept {
    text_.swap(other.text_);
    std::swap(used_, other.used_);
    places_.swap(other.places_);
  }
  // Drops every field, keeping the storage.
  void clear() noexcept {
    used_ = 0;
    places_.clear();
  }
  // Replaces the fields with those (name, value) pairs of `fields` for whose name
  // `keep(name)` is true, names lower-cased, in one pass over the storage.
  template <class Fields, class Keep>
  void assign(const Fields& fields, Keep keep);

  std::size_t size() const noexcept { return places_.size(); }
  bool empty() const noexcept { return places_.empty(); }
  field operator[](std::size_t i) const noexcept {
    const place& p = places_[i];
    const char* base = text_.data();
    return {std::string_view(base + p.name, p.name_size), std::string_view(base + p.value, p.value_size)};
  }

  // The first value of `name` (lower case), or nullopt. Valid until the list changes.
  std::optional<std::string_view> find(std::string_view name) const noexcept;

  // The storage held, for a session deciding whether to let it go.
  std::size_t field_capacity() const noexcept { return places_.capacity(); }
  std::size_t text_capacity() const noexcept { return text_.capacity(); }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = field;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = field;

    iterator() = default;
    iterator(const request_headers* list, std::size_t i) noexcept : list_(list), i_(i) {}
    field operator*() const noexcept { return (*list_)[i_]; }
    iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const iterator& other) const noexcept { return i_ == other.i_; }

   private:
    const request_headers* list_ = nullptr;
    std::size_t i_ = 0;
  };
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, places_.size()}; }

  // Equal when the fields are, in the same order.
  bool operator==(const request_headers& other) const noexcept;

 private:
  struct place {
    std::uint32_t name, name_size, value, value_size;
  };
  // Makes the text at least `size` bytes long, keeping what it holds.
  void make_room(std::size_t size) {
    if (size > text_.size()) text_.resize(std::max(size, 2 * text_.size()));
  }
  // Copies a field to the end of the fields, where the text has room for it.
  void put(std::string_view name, std::string_view value);

  // The fields' text is the first used_ bytes; the rest is room, its bytes left over
  // from earlier fields, so that adding a field never fills what it overwrites.
  std::string text_;
  std::size_t used_ = 0;
  std::vector<place> places_;
};

template <class Fields, class Keep>
void request_headers::assign(const Fields& fields, Keep keep) {
  std::size_t size = 0;
  for (const auto& [name, value] : fields) size += name.size() + value.size();
  clear();
  make_room(size);
  for (const auto& [name, value] : fields)
    if (keep(name)) put(name, value);
}

}  // namespace ruelle::http
