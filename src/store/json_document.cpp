#include "src/store/json_document.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

namespace ruelle::store {

namespace {

std::string kind_phrase(json_kind kind) {
  switch (kind) {
    case json_kind::null: return "JSON null";
    case json_kind::boolean: return "a JSON boolean";
    case json_kind::number: return "a JSON number";
    case json_kind::string: return "a JSON string";
    case json_kind::array: return "a JSON array";
    case json_kind::object: return "a JSON object";
  }
  return "a JSON value";
}

// Builds a json_document from the JSON reader's events. Objects keep their members in first
// appearance; a repeated name sends its value to the earlier member's place.
class tree_builder {
 public:
  using json = nlohmann::json;

  explicit tree_builder(json_document& document) : document_(document) {}

  const std::string& error() const { return error_; }

  bool null() { return put(document_.add_node(json_kind::null, "null")); }
  bool boolean(bool value) {
    return put(document_.add_node(json_kind::boolean, value ? "true" : "false"));
  }
  // An integer reaches us as its value only; the decimal form of a 64-bit value is its
  // source text, but for a leading minus on zero.
  bool number_integer(json::number_integer_t value) {
    return put(document_.add_node(json_kind::number, std::to_string(value)));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return put(document_.add_node(json_kind::number, std::to_string(value)));
  }
  // Any other number (fraction, exponent, or an integer beyond 64 bits) keeps its source text.
  bool number_float(json::number_float_t, const std::string& source) {
    return put(document_.add_node(json_kind::number, source));
  }
  bool string(std::string& value) {
    return put(document_.add_node(json_kind::string, std::move(value)));
  }
  bool binary(json::binary_t&) { return false; }  // JSON text never holds binary values

  bool start_object(std::size_t) { return open(json_kind::object); }
  bool start_array(std::size_t) { return open(json_kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    frame& top = frames_.back();
    const auto& members = document_.children(top.container);
    if (auto earlier = find_earlier(top, name)) {
      top.slot = *earlier;
      return true;
    }
    top.slot = members.size();
    if (!top.index.empty() || members.size() + 1 >= index_threshold) {
      if (top.index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].name, i);
      }
      top.index.emplace(name, top.slot);
    }
    // The value is not known yet: the member holds the object itself until put() sets it.
    document_.append_member(top.container, std::move(name), top.container);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    error_ = failure.what();
    return false;
  }

 private:
  // Small objects are searched member by member; from this size on they get a hash index,
  // so that an object with many members is still read in linear time.
  static constexpr std::size_t index_threshold = 16;

  struct frame {
    json_document::node_id container;
    std::size_t slot = 0;  // the member that the next value fills (objects)
    std::unordered_map<std::string, std::size_t> index;  // name to member position
  };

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

  bool put(json_document::node_id value) {
    if (frames_.empty()) {
      document_.set_root(value);
      return true;
    }
    frame& top = frames_.back();
    if (document_.kind(top.container) == json_kind::array) {
      document_.append_element(top.container, value);
    } else {
      document_.set_member_value(top.container, top.slot, value);
    }
    return true;
  }

  bool open(json_kind kind) {
    const auto node = document_.add_node(kind);
    put(node);
    frames_.push_back(frame{node, 0, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  json_document& document_;
  std::vector<frame> frames_;
  std::string error_;
};

}  // namespace

json_document::json_document() { root_ = add_node(json_kind::object); }

std::optional<json_document::node_id> json_document::find_member(node_id object,
                                                                 std::string_view name) const {
  if (kind(object) != json_kind::object) {
    std::string message = "Cannot look up member ";
    append_json_string(message, name);
    message += " in ";
    message += kind_phrase(kind(object));
    throw json_type_error(message);
  }
  for (const member& m : nodes_[object].children) {
    if (m.name == name) return m.value;
  }
  return std::nullopt;
}

json_document::node_id json_document::add_node(json_kind kind, std::string text) {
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
  const bool complete = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder);
  if (!complete) throw json_error(builder.error());
  // The reader takes a NUL byte for the end of its input. A NUL after a whole value
  // would let it accept the value and drop everything behind it, so it is refused here,
  // with the text the reader gives for any other stray character there.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const auto column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    throw json_error("[json.exception.parse_error.101] parse error at line " + std::to_string(line) + ", column " +
                     std::to_string(column) +
                     ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected end of "
                     "input");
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
    const auto [node, next] = open.back();
    const auto& children = document.children(node);
    const bool is_object = document.kind(node) == json_kind::object;
    if (next == children.size()) {
      out += is_object ? '}' : ']';
      open.pop_back();
      continue;
    }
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

void append_json_string(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;  // runs of bytes that need no escape are copied at once
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text, plain_from);
  out += '"';
}

}  // namespace ruelle::store
