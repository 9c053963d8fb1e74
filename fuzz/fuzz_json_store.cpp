// User-store texts from arbitrary bytes, read by the store's reader and by nlohmann_json,
// an independent JSON reader. Checks:
// - both take the same texts. The one difference by design: the store refuses a NUL byte
//   wherever it stands, where nlohmann_json ends the text at a NUL byte that follows the
//   value. (Lone surrogates, which the store refuses too, nlohmann_json refuses as well.)
// - a text both take gives the same tokens in the same order: names and strings decoded
//   to the same bytes, numbers exactly as written (nlohmann_json writes an integer back
//   canonically, which is how JSON writes one, "-0" as "0" as the store reads it), the
//   same literals and brackets;
// - its tree has the same members in the same order, a repeated name in the place of the
//   first with the last value, and the same number values;
// - what the store's reader takes is written in a form that reads back to the very same
//   written text, and the one-pass compact writer gives exactly the tree's bytes;
// - a text it refuses fails with the reader's error, whose text is valid UTF-8, and the
//   compact writer refuses it with the same text.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/parse/text_codec.h"
#include "src/store/compact_document.h"
#include "src/store/json_document.h"
#include "src/store/json_reader.h"

namespace {

using namespace ruelle::store;
using ordered_json = nlohmann::ordered_json;

void require(bool ok) {
  if (!ok) std::abort();
}

// A string's bytes, its length first, so that no escaping is needed to tell them apart.
void put_text(std::string& out, char kind, std::string_view text) {
  out += kind;
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// The store reader's tokens, one after another; nullopt when it refuses the text.
std::optional<std::string> store_tokens(std::string_view text) {
  std::string out;
  try {
    json_reader reader(text);
    for (json_token token = reader.next(); token.kind != json_token_kind::end; token = reader.next()) {
      switch (token.kind) {
        case json_token_kind::name:
          put_text(out, 'k', decode_json_string(token.text, token.escaped));
          break;
        case json_token_kind::string:
          put_text(out, 's', decode_json_string(token.text, token.escaped));
          break;
        case json_token_kind::number:
          put_text(out, 'n', token.text);
          break;
        case json_token_kind::literal:
          put_text(out, 'l', token.text);
          break;
        default:
          out += token.text;
          break;
      }
    }
  } catch (const json_error&) {
    return std::nullopt;
  }
  return out;
}

// The same rendering from nlohmann_json's events.
class reference_tokens final : public nlohmann::json_sax<ordered_json> {
 public:
  std::string out;

  bool null() override { return put_text(out, 'l', "null"), true; }
  bool boolean(bool value) override { return put_text(out, 'l', value ? "true" : "false"), true; }
  bool number_integer(number_integer_t value) override { return put_text(out, 'n', std::to_string(value)), true; }
  bool number_unsigned(number_unsigned_t value) override {
    return put_text(out, 'n', std::to_string(value)), true;
  }
  bool number_float(number_float_t, const string_t& text) override { return put_text(out, 'n', text), true; }
  bool string(string_t& value) override { return put_text(out, 's', value), true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return out += '{', true; }
  bool key(string_t& name) override { return put_text(out, 'k', name), true; }
  bool end_object() override { return out += '}', true; }
  bool start_array(std::size_t) override { return out += '[', true; }
  bool end_array() override { return out += ']', true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::optional<std::string> nlohmann_tokens(std::string_view text) {
  reference_tokens tokens;
  if (!ordered_json::sax_parse(text, &tokens)) return std::nullopt;
  return tokens.out;
}

// A number by its value: integers that fit 64 bits exactly, others as the nearest double.
std::string number_value(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t signed_value;
    if (auto [end, ec] = std::from_chars(text.begin(), text.end(), signed_value);
        ec == std::errc() && end == text.end())
      return std::to_string(signed_value);
    std::uint64_t unsigned_value;
    if (auto [end, ec] = std::from_chars(text.begin(), text.end(), unsigned_value);
        ec == std::errc() && end == text.end())
      return std::to_string(unsigned_value);
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", std::strtod(std::string(text).c_str(), nullptr));
  return buffer;
}

// The store's tree, walked without recursion (the text may nest deeply).
std::string store_tree(const json_document& document) {
  std::string out;
  std::vector<std::pair<json_document::node_id, std::size_t>> open;
  const auto value = [&](json_document::node_id node) {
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
        put_text(out, 's', document.text(node));
        break;
      case json_kind::number:
        put_text(out, 'n', number_value(document.text(node)));
        break;
      default:
        put_text(out, 'l', document.text(node));
        break;
    }
  };
  value(document.root());
  while (!open.empty()) {
    auto& [node, next] = open.back();
    const auto& children = document.children(node);
    const bool object = document.kind(node) == json_kind::object;
    if (next == children.size()) {
      out += object ? '}' : ']';
      open.pop_back();
      continue;
    }
    const auto& child = children[next++];
    if (object) put_text(out, 'k', child.name);
    value(child.value);
  }
  return out;
}

std::string nlohmann_tree(const ordered_json& root) {
  std::string out;
  struct step {
    const ordered_json* node;
    ordered_json::const_iterator next;
  };
  std::vector<step> open;
  const auto value = [&](const ordered_json& node) {
    if (node.is_object() || node.is_array()) {
      out += node.is_object() ? '{' : '[';
      open.push_back({&node, node.cbegin()});
    } else if (node.is_string()) {
      put_text(out, 's', node.get_ref<const std::string&>());
    } else if (node.is_number_unsigned()) {
      put_text(out, 'n', std::to_string(node.get<std::uint64_t>()));
    } else if (node.is_number_integer()) {
      put_text(out, 'n', std::to_string(node.get<std::int64_t>()));
    } else if (node.is_number_float()) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.17g", node.get<double>());
      put_text(out, 'n', buffer);
    } else {
      put_text(out, 'l', node.dump());
    }
  };
  value(root);
  while (!open.empty()) {
    auto& [node, next] = open.back();
    if (next == node->cend()) {
      out += node->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    const auto child = next++;
    if (node->is_object()) put_text(out, 'k', child.key());
    value(*child);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> ours = store_tokens(text);
  const std::optional<std::string> theirs = nlohmann_tokens(text);
  if (text.find('\0') != std::string_view::npos)
    require(!ours);
  else
    require(ours == theirs);

  std::string written;
  try {
    const json_document document = parse_json(text);
    require(ours.has_value());
    written = write_json(document);
    if (theirs) require(store_tree(document) == nlohmann_tree(ordered_json::parse(text)));
  } catch (const json_error& e) {
    require(!ours);
    require(ruelle::parse::find_invalid_utf8(e.what()) == std::string_view::npos);
    try {
      compact_document{std::string(text)};
    } catch (const json_error& again) {
      require(std::string_view(again.what()) == e.what());
      return 0;
    }
    std::abort();
  }
  require(written.find('\0') == std::string::npos);
  require(compact_document(std::string(text)).text() == written);
  require(write_json(parse_json(written)) == written);
  return 0;
}
