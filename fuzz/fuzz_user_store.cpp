// Registrations decided on a store's bytes (add_users_to_text). The input is the store's
// bytes up to the first NUL byte (a byte no store can hold), then one user per line: the
// name, then fields "key=value" separated by tabs. Names and keys are made UTF-8 (a byte
// that is not stands for its ISO-8859-1 character), as the form reader gives them; keys
// repeated in a user are dropped; values stay the bytes written. Checks:
// - a store the JSON reader refuses fails for all users at once, and so does one that is
//   not UTF-8; nothing else fails all at once;
// - when the store is no object, every user fails with the member look-up's failure;
// - otherwise a user is added exactly when its name is neither in the store nor among the
//   users added before it (so a name repeated is refused exactly once per repetition), and
//   fails when a value is not UTF-8;
// - the new content is the store in compact form with the added users as its last
//   members, in order, each with its fields, and nlohmann_json reads it back so; there is
//   new content exactly when a user was added.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/parse/text_codec.h"
#include "src/store/json_document.h"
#include "src/store/user_store.h"

namespace {

using namespace ruelle::store;

void require(bool ok) {
  if (!ok) std::abort();
}

std::string as_utf8(std::string_view bytes) {
  if (ruelle::parse::find_invalid_utf8(bytes) == std::string_view::npos) return std::string(bytes);
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find(at, from);
    pieces.push_back(text.substr(from, end - from));
    if (end == std::string_view::npos) return pieces;
    from = end + 1;
  }
}

std::vector<user_record> users_of(std::string_view text) {
  std::vector<user_record> users;
  for (const std::string_view line : split(text, '\n')) {
    const std::vector<std::string_view> pieces = split(line, '\t');
    user_record& user = users.emplace_back();
    user.name = as_utf8(pieces[0]);
    std::set<std::string> keys;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const std::size_t equals = pieces[i].find('=');
      std::string key = as_utf8(pieces[i].substr(0, equals));
      if (!keys.insert(key).second) continue;
      user.fields.emplace_back(std::move(key),
                               equals == std::string_view::npos ? "" : pieces[i].substr(equals + 1));
    }
  }
  return users;
}

bool values_are_utf8(const user_record& user) {
  for (const auto& field : user.fields)
    if (ruelle::parse::find_invalid_utf8(field.second) != std::string_view::npos) return false;
  return true;
}

// The failure's kind and text.
template <class Error>
bool fails_with(const std::exception_ptr& failure, std::string_view text) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return text.empty() || std::string_view(e.what()) == text;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view store = input.substr(0, nul);
  const std::vector<user_record> users = users_of(input.substr(nul + 1));

  std::optional<json_document> old;
  try {
    old = parse_json(store);
  } catch (const json_error&) {
  }
  store_decision decision;
  try {
    decision = add_users_to_text(std::string(store), "users.json", users);
  } catch (const ruelle::parse::decode_error& e) {
    require(!old && ruelle::parse::find_invalid_utf8(store) != std::string_view::npos);
    require(std::string_view(e.what()).starts_with("users.json: Invalid UTF-8 byte sequence at offset "));
    return 0;
  } catch (const json_error&) {
    require(!old && ruelle::parse::find_invalid_utf8(store) == std::string_view::npos);
    return 0;
  }
  require(old.has_value() && decision.ends.size() == users.size());

  if (old->kind(old->root()) != json_kind::object) {
    for (const registration_end& end : decision.ends) require(fails_with<json_type_error>(end.failure, ""));
    require(!decision.content);
    return 0;
  }

  std::set<std::string> names;
  for (const auto& member : old->children(old->root())) names.insert(member.name);
  std::vector<const user_record*> added;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const registration_end& end = decision.ends[i];
    if (names.count(users[i].name)) {
      require(!end.failure && end.outcome == store_outcome::name_taken);
    } else if (!values_are_utf8(users[i])) {
      require(fails_with<ruelle::parse::decode_error>(end.failure, ""));
    } else {
      require(!end.failure && end.outcome == store_outcome::added);
      names.insert(users[i].name);
      added.push_back(&users[i]);
    }
  }
  require(decision.content.has_value() == !added.empty());
  if (!decision.content) return 0;

  // The old store, compact, is the new content's beginning.
  const std::string before = write_json(*old);
  require(decision.content->starts_with(std::string_view(before).substr(0, before.size() - 1)));
  const auto back = nlohmann::ordered_json::parse(*decision.content);
  const auto& members = back.items();
  std::vector<std::pair<std::string, nlohmann::ordered_json>> list;
  for (auto it = members.begin(); it != members.end(); ++it) list.emplace_back(it.key(), it.value());
  const std::size_t kept = old->children(old->root()).size();
  require(list.size() == kept + added.size());
  for (std::size_t i = 0; i < kept; ++i) require(list[i].first == old->children(old->root())[i].name);
  for (std::size_t i = 0; i < added.size(); ++i) {
    const auto& [name, record] = list[kept + i];
    require(name == added[i]->name && record.is_object() && record.size() == added[i]->fields.size());
    std::size_t j = 0;
    for (const auto& [key, value] : record.items()) {
      require(key == added[i]->fields[j].first && value == added[i]->fields[j].second);
      ++j;
    }
  }
  return 0;
}
