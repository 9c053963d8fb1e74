// A JSON document (RFC 8259) that keeps what it read: member order, and numbers as written.
//
// The reference reading of a pair: compact_document is the fast path that the store
// sequence runs, and fuzz/fuzz_json_store.cpp (the fuzz target fuzz_json_store) checks that
// it gives exactly write_json(parse_json(text)), and the same failures, for any text.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/store/json_reader.h"
#include "src/store/json_string.h"

namespace ruelle::store {

// Thrown when a value is asked for something its kind does not have, e.g.
// `Cannot look up member "alice" in a JSON array`.
class json_type_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class json_kind { null, boolean, number, string, array, object };

// Throws json_type_error `Cannot look up member "<name>" in <kind>`, as find_member does.
[[noreturn]] void fail_member_lookup(std::string_view name, json_kind kind);

// The tree of one JSON value. Its nodes live side by side in one vector and refer to their
// children by index, so that no walk over it (reading, writing, destroying) recurses, however
// deeply the text nests.
class json_document {
 public:
  using node_id = std::size_t;
  // An object's member, or an array's element (whose name is empty and unused).
  struct member {
    std::string name;
    node_id value;
  };

  // A document whose root is an empty object.
  json_document();

  node_id root() const { return root_; }
  json_kind kind(node_id node) const { return nodes_[node].kind; }
  // A string's text (UTF-8, escapes decoded); a number's text as json_reader gives it (as
  // written, but "-0" as "0"); "true", "false" or "null" for the literals; empty for arrays
  // and objects.
  const std::string& text(node_id node) const { return nodes_[node].text; }
  // An object's members or an array's elements, in order; empty for the other kinds.
  const std::vector<member>& children(node_id node) const { return nodes_[node].children; }

  // The value of the member named exactly `name` (bytes compared, case-sensitive), or
  // nullopt. Throws json_type_error `Cannot look up member "<name>" in <kind>` when `object`
  // is not an object (<kind>: "a JSON array", "a JSON string", "a JSON number",
  // "a JSON boolean", "JSON null"; the name is written as a JSON string, escapes and all).
  std::optional<node_id> find_member(node_id object, std::string_view name) const;

  // Adds a node that nothing refers to yet and returns it.
  node_id add_node(json_kind kind, std::string text = {});
  // REQUIRES: `object` is an object without a member named `name`.
  void append_member(node_id object, std::string name, node_id value);
  // REQUIRES: `array` is an array.
  void append_element(node_id array, node_id value);
  // Makes the member at `position` of `object` hold `value`.
  void set_member_value(node_id object, std::size_t position, node_id value);
  void set_root(node_id node) { root_ = node; }

 private:
  struct node {
    json_kind kind;
    std::string text;
    std::vector<member> children;
  };
  std::vector<node> nodes_;
  node_id root_ = 0;
};

// Reads one JSON value by the rules of json_reader; white space may surround it, nothing
// else may follow it. A name that appears twice in one object makes one member, in the
// place of the first, with the later value.
// Throws json_error as json_reader does.
json_document parse_json(std::string_view text);

// The document as compact JSON: no white space; members as name, ":", value, separated by
// ","; numbers and literals as text(). Strings as append_json_string writes them.
std::string write_json(const json_document& document);

}  // namespace ruelle::store
