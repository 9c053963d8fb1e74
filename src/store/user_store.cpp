#include "src/store/user_store.h"

#include "src/parse/text_codec.h"
#include "src/store/compact_document.h"
#include "src/store/json_document.h"
#include "src/store/store_file.h"

namespace ruelle::store {

namespace {

// The user's record as compact JSON: user.toJson() in order, every value a string.
std::string record_of(const User& user) {
  std::string record = "{";
  for (const auto& [key, value] : user.toJson()) {
    if (record.size() > 1) record += ',';
    append_json_string(record, key);
    record += ':';
    append_json_string(record, value);
  }
  return record + "}";
}

// The store's bytes as a compact document with `room` bytes to spare. A text that is not
// UTF-8 is refused as such before any of its JSON faults; a text that reads whole was UTF-8
// throughout, since the reader takes nothing else.
compact_document read_store(std::string&& bytes, std::string_view path, std::size_t room) {
  try {
    return compact_document(std::move(bytes), room);
  } catch (const json_error&) {
    if (find_invalid_utf8(bytes) != std::string_view::npos) decode_utf8(bytes, path);
    throw;
  }
}

}  // namespace

std::string locate_store() {
  const std::string preferred = "../data/users.json";
  return is_file(preferred) ? preferred : "data/users.json";
}

std::size_t room_for(const User& user) {
  // A comma, the name as a string, a colon and the record.
  std::string member = ",";
  append_json_string(member, user.username);
  return member.size() + 1 + record_of(user).size();
}

std::optional<std::string> add_user_to_text(std::string bytes, std::string_view path, const User& user) {
  compact_document document = read_store(std::move(bytes), path, room_for(user));
  if (document.has_member(user.username)) return std::nullopt;
  for (const auto& [key, value] : user.toJson()) {
    if (find_invalid_utf8(value) != std::string_view::npos) decode_utf8(value, "Field \"" + key + "\"");
  }
  document.add_member(user.username, record_of(user));
  return document.take_text();
}

store_outcome add_user_to_store(const User& user) {
  const std::string path = locate_store();
  // A crash during an earlier write can have left its temporary file; at most that one
  // stays behind until here.
  remove_stale_temporaries(path);
  std::optional<std::string> content = add_user_to_text(read_whole_file(path, room_for(user)), path, user);
  if (!content) return store_outcome::name_taken;
  replace_file(path, *content);
  return store_outcome::added;
}

}  // namespace ruelle::store
