// The member names of one JSON object, to find a repeated name or a wanted one. A name is
// kept as a span of the text it was written into, so that the text may grow and move; from
// a few names on, a hash table over them keeps each look-up short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ruelle::store {

class member_names {
 public:
  struct span {
    std::size_t offset;
    std::size_t size;
  };

  // Adds the name that `name` marks in `text`. Returns false, adding nothing, when a name of
  // the same bytes is there already.
  // REQUIRES: `text` holds every name added since the last clear() at its offset.
  bool insert(std::string_view text, span name);

  // Whether a name of exactly the bytes `name` is there. REQUIRES: as for insert.
  bool contains(std::string_view text, std::string_view name) const;

  // Forgets every name; the memory stays for the next object.
  void clear();

 private:
  // Below this many names, a look-up compares them one by one.
  static constexpr std::size_t table_from = 16;

  // A slot of the table: which name it holds (an index of names_ + 1, or 0 when empty),
  // and that name's hash, so that probing and growing compare and rehash no text.
  struct slot {
    std::uint32_t name;
    std::uint32_t hash;
  };

  // A name's length and three of its bytes in one word: unequal words, unequal names.
  static std::uint64_t fingerprint_of(std::string_view name);
  static std::uint32_t hash_of(std::string_view name);
  // The slot of `name` in table_: the one that holds it, or the empty one where it would go.
  std::size_t slot_of(std::string_view text, std::string_view name, std::uint32_t hash) const;
  // Moves the table's entries to a new table of `slots` slots.
  void rebuild(std::size_t slots);
  // Puts a name that the table does not hold yet into its first free slot.
  void place(slot entry);

  std::vector<span> names_;
  std::vector<std::uint64_t> fingerprints_;  // of names_, while there is no table
  std::vector<slot> table_;                  // open addressing, a power of two in size
};

}  // namespace ruelle::store
