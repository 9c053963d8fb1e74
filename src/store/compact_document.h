// A JSON text rewritten in compact form in one pass, with the member names of its top-level
// object at hand: all that a store sequence needs to decide registrations and write the
// store again, without building a tree of it.
//
// The fast path of a pair: json_document (parse_json, then write_json) is the reference
// reading, slower and plain, and fuzz/fuzz_json_store.cpp (the fuzz target fuzz_json_store)
// checks that this one takes and refuses the same texts, with the same failure texts, and
// writes exactly the reference's bytes. A change to either side keeps that target passing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "src/store/json_document.h"
#include "src/store/member_names.h"

namespace ruelle::store {

class compact_document {
 public:
  // Reads `bytes` by the rules of json_reader and writes them exactly as
  // write_json(parse_json(bytes)) does, byte for byte (a name repeated in an object
  // included: such a text is rewritten through the tree). A text that is compact already,
  // as every store this server wrote, is taken over as it is, without a copy; `room` is how
  // many bytes of capacity to keep for add_member past the compact text.
  // Throws json_error as json_reader does; `bytes` then holds what it held.
  explicit compact_document(std::string&& bytes, std::size_t room = 0);

  // Whether the top-level value is an object with a member named exactly `name` (bytes
  // compared). Throws json_type_error, as json_document::find_member does, when the
  // top-level value is not an object.
  bool has_member(std::string_view name) const;

  // Adds the member `name` with `value` at the end of the top-level object.
  // REQUIRES: `value` is one compact JSON value; has_member(name) is false.
  void add_member(std::string_view name, std::string_view value);

  // The compact text, valid until the next add_member.
  std::string_view text() const { return text_; }
  // The compact text itself, leaving the document empty.
  std::string take_text() { return std::move(text_); }

 private:
  // Makes text_ the compact form of `bytes`, taking `bytes` over when it is compact already.
  // Returns false, leaving `bytes` as it was, when a name repeats in an object.
  bool write(std::string& bytes, std::size_t room);

  std::string text_;
  json_kind root_kind_ = json_kind::object;
  member_names root_names_;
};

}  // namespace ruelle::store
