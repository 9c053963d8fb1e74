#include "src/store/compact_document.h"

#include <cstring>
#include <utility>
#include <vector>

#include "src/store/json_string.h"

namespace ruelle::store {

namespace {

json_kind kind_of(const json_token& token) {
  switch (token.kind) {
    case json_token_kind::begin_array:
      return json_kind::array;
    case json_token_kind::string:
      return json_kind::string;
    case json_token_kind::number:
      return json_kind::number;
    case json_token_kind::literal:
      return token.text == "null" ? json_kind::null : json_kind::boolean;
    default:
      return json_kind::object;
  }
}

// Where the compact form goes. While it matches the input byte for byte, as a store that
// this server wrote does, nothing is copied: the input itself becomes the result. From the
// first difference on, the form so far and the rest go to a text of their own.
class compact_sink {
 public:
  compact_sink(std::string_view input, std::size_t room) : input_(input), next_(input.data()), room_(room) {}

  std::size_t size() const { return copying_ ? out_.size() : static_cast<std::size_t>(next_ - input_.data()); }
  // The compact form so far.
  std::string_view written() const { return copying_ ? std::string_view(out_) : input_.substr(0, size()); }
  // REQUIRES: size() > 0.
  char last() const { return copying_ ? out_.back() : next_[-1]; }

  void put(std::string_view piece) {
    if (!copying_) {
      const auto left = static_cast<std::size_t>(input_.data() + input_.size() - next_);
      if (piece.data() == next_ || (piece.size() <= left && std::memcmp(next_, piece.data(), piece.size()) == 0)) {
        next_ += piece.size();
        return;
      }
      copy_from_here();
    }
    out_ += piece;
  }
  void put(char c) {
    if (!copying_ && next_ != input_.data() + input_.size() && *next_ == c) {
      ++next_;
      return;
    }
    put(std::string_view(&c, 1));
  }

  // The compact text, with capacity for `room` more bytes. REQUIRES: `input` is the string
  // the sink was made on.
  std::string finish(std::string&& input) {
    if (copying_) return std::move(out_);
    input.resize(size());
    return std::move(input);
  }

 private:
  void copy_from_here() {
    out_.reserve(input_.size() + room_);  // the compact form is never longer than its source
    out_.assign(written());
    copying_ = true;
  }

  std::string_view input_;
  const char* next_;  // while not copying: the input's next byte, which the form must repeat
  std::size_t room_;
  bool copying_ = false;
  std::string out_;
};

// Puts a name or string token as append_json_string writes its decoded text. A token
// without escapes holds no byte that would need one, so it is put as it stands, quotes and all.
void put_string_token(compact_sink& sink, const json_token& token) {
  if (!token.escaped) {
    sink.put(std::string_view(token.text.data() - 1, token.text.size() + 2));
  } else {
    std::string written;
    append_json_string(written, decode_json_string(token.text, true));
    sink.put(written);
  }
}

}  // namespace

compact_document::compact_document(std::string&& bytes, std::size_t room) {
  if (!write(bytes, room)) {
    // The tree keeps one member per name, so its text repeats no name.
    std::string merged = write_json(parse_json(bytes));
    merged.reserve(merged.size() + room);
    write(merged, room);
  }
}

bool compact_document::write(std::string& bytes, std::size_t room) {
  compact_sink sink(bytes, room);
  // The names of the open objects, outermost first; entries past `open` are kept for reuse.
  std::vector<member_names> objects;
  std::size_t open = 0;
  // A comma goes before every value or name but the first of its container.
  const auto separate = [&sink] {
    if (sink.size() == 0) return;
    const char last = sink.last();
    if (last != '{' && last != '[' && last != ':') sink.put(',');
  };
  json_reader reader(bytes);
  json_token token = reader.next();
  root_kind_ = kind_of(token);
  for (; token.kind != json_token_kind::end; token = reader.next()) {
    switch (token.kind) {
      case json_token_kind::begin_object:
        separate();
        sink.put(token.text);
        if (open == objects.size()) {
          objects.emplace_back();
        } else {
          objects[open].clear();
        }
        ++open;
        break;
      case json_token_kind::end_object:
        sink.put(token.text);
        --open;
        break;
      case json_token_kind::name: {
        separate();
        const std::size_t start = sink.size() + 1;  // past the opening quote
        put_string_token(sink, token);
        if (!objects[open - 1].insert(sink.written(), {start, sink.size() - 1 - start})) return false;
        sink.put(':');
        break;
      }
      case json_token_kind::string:
        separate();
        put_string_token(sink, token);
        break;
      case json_token_kind::begin_array:
      case json_token_kind::number:
      case json_token_kind::literal:
        separate();
        sink.put(token.text);
        break;
      case json_token_kind::end_array:
        sink.put(token.text);
        break;
      case json_token_kind::end:
        break;
    }
  }
  // The first object opened is the top-level one, when the top level is an object.
  if (root_kind_ == json_kind::object) root_names_ = std::move(objects.front());
  text_ = sink.finish(std::move(bytes));
  return true;
}

bool compact_document::has_member(std::string_view name) const {
  if (root_kind_ != json_kind::object) fail_member_lookup(name, root_kind_);
  std::string written;
  append_json_string(written, name);
  return root_names_.contains(text_, std::string_view(written).substr(1, written.size() - 2));
}

void compact_document::add_member(std::string_view name, std::string_view value) {
  text_.pop_back();  // the top-level object's '}'
  if (text_.back() != '{') text_ += ',';
  const std::size_t start = text_.size() + 1;
  append_json_string(text_, name);
  root_names_.insert(text_, {start, text_.size() - 1 - start});
  text_ += ':';
  text_ += value;
  text_ += '}';
}

}  // namespace ruelle::store
