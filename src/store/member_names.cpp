/*
 * Keeps a set of names as spans of a text that the caller passes in again on each call, so the
 * text must stay the same until clear(). While there are few names, insert scans them in a list,
 * with fingerprints to skip most byte comparisons. Once table_from names are held it builds a hash
 * table with linear probing, and a non-empty table_ sends later calls there.
 */
#include "src/store/member_names.h"

#include <algorithm>
#include <functional>

namespace ruelle::store {

namespace {

std::string_view bytes_of(std::string_view text, member_names::span name) {
  return text.substr(name.offset, name.size);
}

}  // namespace

bool member_names::insert(std::string_view text, span name) {
  const std::string_view bytes = bytes_of(text, name);
  if (table_.empty()) {
    const std::uint64_t fingerprint = fingerprint_of(bytes);
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // Different names can share a fingerprint, so the bytes decide.
      if (fingerprints_[i] == fingerprint && bytes_of(text, names_[i]) == bytes) return false;
    }
    names_.push_back(name);
    fingerprints_.push_back(fingerprint);
    if (names_.size() == table_from) {
      table_.assign(4 * table_from, slot{0, 0});
      for (std::size_t i = 0; i < names_.size(); ++i) {
        // Slots hold the position plus one, which leaves 0 to mark a free slot.
        place({static_cast<std::uint32_t>(i + 1), hash_of(bytes_of(text, names_[i]))});
      }
    }
    return true;
  }
  const std::uint32_t hash = hash_of(bytes);
  // This is either the name's own slot or the free one where it belongs. The reference must be
  // used before rebuild(), which replaces the table.
  slot& found = table_[slot_of(text, bytes, hash)];
  if (found.name != 0) return false;
  names_.push_back(name);
  found = {static_cast<std::uint32_t>(names_.size()), hash};
  // At most half full, so that probe runs stay short.
  if (2 * names_.size() > table_.size()) rebuild(2 * table_.size());
  return true;
}

bool member_names::contains(std::string_view text, std::string_view name) const {
  if (!table_.empty()) return table_[slot_of(text, name, hash_of(name))].name != 0;
  return std::any_of(names_.begin(), names_.end(),
                     [&](const span& known) { return bytes_of(text, known) == name; });
}

void member_names::clear() {
  names_.clear();
  fingerprints_.clear();
  table_.clear();
}

std::uint64_t member_names::fingerprint_of(std::string_view name) {
  if (name.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])); };
  // Size, first, middle and last byte: name gives 0x046E6D65, and so does nome.
  return name.size() << 24 | byte(0) << 16 | byte(name.size() / 2) << 8 | byte(name.size() - 1);
}

std::uint32_t member_names::hash_of(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

std::size_t member_names::slot_of(std::string_view text, std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = table_.size() - 1;
  // The mask needs a power of two as table size. The probe ends because the table keeps free
  // slots.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const slot& entry = table_[at];
    if (entry.name == 0 || (entry.hash == hash && bytes_of(text, names_[entry.name - 1]) == name)) return at;
  }
}

void member_names::rebuild(std::size_t slots) {
  const std::vector<slot> old = std::move(table_);
  table_.assign(slots, slot{0, 0});
  for (const slot& entry : old) {
    if (entry.name != 0) place(entry);
  }
}

// Compares no names, so the entry must not be in the table yet.
void member_names::place(slot entry) {
  const std::size_t mask = table_.size() - 1;
  std::size_t at = entry.hash & mask;
  while (table_[at].name != 0) at = (at + 1) & mask;
  table_[at] = entry;
}

}  // namespace ruelle::store
