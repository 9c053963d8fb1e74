/*
 * Turns JSON text into a json_document and a document back into compact text. parse_json pulls
 * tokens from a json_reader and hands them to a tree_builder, which keeps a stack of open
 * containers and attaches each value to the innermost one. The builder does not check the grammar
 * itself: it relies on the reader to balance brackets and to send a name before each member's
 * value. write_json walks the finished tree with a stack of its own.
 */
#include "src/store/json_document.h"

#include <unordered_map>
#include <utility>

namespace ruelle::store {

namespace {

std::string kind_phrase(json_kind kind) {
  switch (kind) {
    case json_kind::null:
      return "JSON null";
    case json_kind::boolean:
      return "a JSON boolean";
    case json_kind::number:
      return "a JSON number";
    case json_kind::string:
      return "a JSON string";
    case json_kind::array:
      return "a JSON array";
    case json_kind::object:
      return "a JSON object";
  }
  return "a JSON value";
}

// Builds a json_document from the reader's tokens. Objects keep their members in first
// appearance; a repeated name sends its value to the earlier member's place.
class tree_builder {
 public:
  explicit tree_builder(json_document& document) : document_(document) {}

  void take(const json_token& token) {
    switch (token.kind) {
      case json_token_kind::begin_object:
        open(json_kind::object);
        break;
      case json_token_kind::begin_array:
        open(json_kind::array);
        break;
      case json_token_kind::end_object:
      case json_token_kind::end_array:
        // The container already hangs in its parent, because open() attached it before any child
        // was read, so closing it only uncovers the parent's frame.
        frames_.pop_back();
        break;
      case json_token_kind::name:
        name(decode_json_string(token.text, token.escaped));
        break;
      case json_token_kind::string:
        put(document_.add_node(json_kind::string, decode_json_string(token.text, token.escaped)));
        break;
      case json_token_kind::number:
        put(document_.add_node(json_kind::number, std::string(token.text)));
        break;
      case json_token_kind::literal:
        put(document_.add_node(token.text == "null" ? json_kind::null : json_kind::boolean,
                               std::string(token.text)));
        break;
      case json_token_kind::end:
        break;
    }
  }

 private:
  // Small objects are searched member by member; from this size on they get a hash index,
  // so that an object with many members is still read in linear time.
  static constexpr std::size_t index_threshold = 16;

  struct frame {
    json_document::node_id container;
    std::size_t slot = 0;                                // the member that the next value fills (objects)
    std::unordered_map<std::string, std::size_t> index;  // name to member position
  };

  void name(std::string name) {
    frame& top = frames_.back();
    const auto& members = document_.children(top.container);
    if (auto earlier = find_earlier(top, name)) {
      // For {"a":1,"b":2,"a":3} the second a points slot back at 0, so 3 replaces 1 and the result
      // is {"a":3,"b":2}. The node for 1 stays in the document, unreferenced.
      top.slot = *earlier;
      return;
    }
    top.slot = members.size();
    // The sixteenth distinct name builds the index: the 15 members present are entered first, then
    // the new one. From then on each new name is added here too, since find_earlier takes a
    // non-empty index to hold every member.
    if (!top.index.empty() || members.size() + 1 >= index_threshold) {
      if (top.index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].name, i);
      }
      top.index.emplace(name, top.slot);
    }
    // The value is not known yet: the member holds the object itself until put() sets it.
    document_.append_member(top.container, std::move(name), top.container);
  }

  std::optional<std::size_t> find_earlier(const frame& top, const std::string& name) const {
    if (!top.index.empty()) {
      const auto found = top.index.find(name);
      if (found == top.index.end()) return std::nullopt;
      return found->second;
    }
    const auto& members = document_.children(top.container);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name == name) return i;
    }
    return std::nullopt;
  }

  // Outside any container the value becomes the root. Inside one, an array takes it as a new last
  // element, while an object takes it at the slot that name() chose just before.
  void put(json_document::node_id value) {
    if (frames_.empty()) {
      document_.set_root(value);
      return;
    }
    frame& top = frames_.back();
    if (document_.kind(top.container) == json_kind::array) {
      document_.append_element(top.container, value);
    } else {
      document_.set_member_value(top.container, top.slot, value);
    }
  }

  void open(json_kind kind) {
    const auto node = document_.add_node(kind);
    // Attach before pushing: put() works on the top frame, which must still be the parent. Pushed
    // first, the container would become its own child.
    put(node);
    frames_.push_back(frame{node, 0, {}});
  }

  json_document& document_;
  std::vector<frame> frames_;
};

}  // namespace

void fail_member_lookup(std::string_view name, json_kind kind) {
  std::string message = "Cannot look up member ";
  append_json_string(message, name);
  message += " in ";
  message += kind_phrase(kind);
  throw json_type_error(message);
}

// This object takes id 0. parse_json leaves it there unreferenced and moves the root, so for [1]
// the array is node 1 and the number node 2.
json_document::json_document() { root_ = add_node(json_kind::object); }

std::optional<json_document::node_id> json_document::find_member(node_id object, std::string_view name) const {
  if (kind(object) != json_kind::object) fail_member_lookup(name, kind(object));
  for (const member& m : nodes_[object].children) {
    if (m.name == name) return m.value;
  }
  return std::nullopt;
}

json_document::node_id json_document::add_node(json_kind kind, std::string text) {
  // Growing the vector may move the nodes, so references from text() or children() may not outlast
  // this call, while ids do.
  nodes_.push_back(node{kind, std::move(text), {}});
  return nodes_.size() - 1;
}

void json_document::append_member(node_id object, std::string name, node_id value) {
  nodes_[object].children.push_back(member{std::move(name), value});
}

void json_document::append_element(node_id array, node_id value) {
  nodes_[array].children.push_back(member{{}, value});
}

void json_document::set_member_value(node_id object, std::size_t position, node_id value) {
  nodes_[object].children[position].value = value;
}

json_document parse_json(std::string_view text) {
  json_document document;
  tree_builder builder(document);
  json_reader reader(text);
  // The loop runs on to the end token even when the root is complete, because that last next() is
  // what refuses trailing text, as in 1 2.
  for (json_token token = reader.next(); token.kind != json_token_kind::end; token = reader.next()) {
    builder.take(token);
  }
  return document;
}

std::string write_json(const json_document& document) {
  std::string out;
  // Each open container with the position of its next child; the walk is a loop, not a
  // recursion, so deep nesting cannot exhaust the stack.
  struct step {
    json_document::node_id node;
    std::size_t next;
  };
  std::vector<step> open;
  const auto begin_value = [&](json_document::node_id node) {
    switch (document.kind(node)) {
      case json_kind::object:
        out += '{';
        open.push_back({node, 0});
        break;
      case json_kind::array:
        out += '[';
        open.push_back({node, 0});
        break;
      case json_kind::string:
        append_json_string(out, document.text(node));
        break;
      default:
        out += document.text(node);
    }
  };
  begin_value(document.root());
  while (!open.empty()) {
    // Copied rather than bound by reference, since begin_value below may push to open and move its
    // steps.
    const auto [node, next] = open.back();
    const auto& children = document.children(node);
    const bool is_object = document.kind(node) == json_kind::object;
    if (next == children.size()) {
      out += is_object ? '}' : ']';
      open.pop_back();
      continue;
    }
    // Advance before begin_value: once a nested container is pushed, back() is the child and no
    // longer this step.
    open.back().next = next + 1;
    if (next > 0) out += ',';
    if (is_object) {
      append_json_string(out, children[next].name);
      out += ':';
    }
    begin_value(children[next].value);
  }
  return out;
}

}  // namespace ruelle::store
