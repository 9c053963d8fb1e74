#include "src/store/user_store.h"

#include "src/parse/text_codec.h"
#include "src/store/compact_document.h"
#include "src/store/json_document.h"
#include "src/store/json_string.h"
#include "src/store/store_file.h"

namespace ruelle::store {

namespace {

// The user's record as compact JSON: user.fields in order, every value a string.
std::string record_of(const user_record& user) {
  std::string record = "{";
  for (const auto& [key, value] : user.fields) {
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
    if (parse::find_invalid_utf8(bytes) != std::string_view::npos) parse::decode_utf8(bytes, path);
    throw;
  }
}

// Adds `user` to `document` unless its name is there; throws the user's own failures.
store_outcome add_user(compact_document& document, const user_record& user) {
  if (document.has_member(user.name)) return store_outcome::name_taken;
  for (const auto& [key, value] : user.fields) {
    if (parse::find_invalid_utf8(value) != std::string_view::npos)
      parse::decode_utf8(value, "Field \"" + key + "\"");
  }
  document.add_member(user.name, record_of(user));
  return store_outcome::added;
}

}  // namespace

std::string locate_store(store_files& files) {
  const std::string preferred = "../data/users.json";
  return is_file(preferred, files) ? preferred : "data/users.json";
}

std::size_t room_for(std::span<const user_record> users) {
  std::size_t room = 0;
  for (const user_record& user : users) {
    // A comma, the name as a string, a colon and the record.
    std::string member = ",";
    append_json_string(member, user.name);
    room += member.size() + 1 + record_of(user).size();
  }
  return room;
}

store_decision add_users_to_text(std::string bytes, std::string_view path, std::span<const user_record> users) {
  compact_document document = read_store(std::move(bytes), path, room_for(users));
  store_decision decision;
  bool changed = false;
  for (const user_record& user : users) {
    registration_end& end = decision.ends.emplace_back();
    try {
      end.outcome = add_user(document, user);
      changed = changed || end.outcome == store_outcome::added;
    } catch (...) {
      end.failure = std::current_exception();
    }
  }
  if (changed) decision.content = document.take_text();
  return decision;
}

std::vector<registration_end> add_users_to_store(std::span<const user_record> users, store_files& files) {
  try {
    const std::string path = locate_store(files);
    // Other server processes on the same store wait here, so no sequence of theirs runs
    // between this read and this write.
    const locked_file store(path, files);
    // A crash during an earlier write can have left its temporary file; at most that one
    // stays behind until here.
    remove_stale_temporaries(path, files);
    store_decision decision = add_users_to_text(store.read(room_for(users)), path, users);
    if (decision.content) replace_file(path, *decision.content, files);
    return std::move(decision.ends);
  } catch (...) {
    return std::vector<registration_end>(users.size(),
                                         registration_end{store_outcome::added, std::current_exception()});
  }
}

store_outcome add_user_to_store(const user_record& user, store_files& files) {
  const registration_end end = add_users_to_store({&user, 1}, files).front();
  if (end.failure) std::rethrow_exception(end.failure);
  return end.outcome;
}

}  // namespace ruelle::store
