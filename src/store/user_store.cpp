#include "src/store/user_store.h"

#include "src/parse/text_codec.h"
#include "src/store/json_document.h"
#include "src/store/store_file.h"

namespace ruelle::store {

std::string locate_store() {
  const std::string preferred = "../data/users.json";
  return is_file(preferred) ? preferred : "data/users.json";
}

std::optional<std::string> add_user_to_text(std::string_view bytes, std::string_view path,
                                            const User& user) {
  // The bytes were checked whole, so decoding leaves them as they are.
  if (find_invalid_utf8(bytes) != std::string_view::npos) decode_utf8(bytes, path);
  json_document document = parse_json(bytes);
  if (document.find_member(document.root(), user.username)) return std::nullopt;

  const auto record = document.add_node(json_kind::object);
  for (auto& [key, value] : user.toJson()) {
    if (find_invalid_utf8(value) != std::string_view::npos) decode_utf8(value, "Field \"" + key + "\"");
    document.append_member(record, std::move(key), document.add_node(json_kind::string, std::move(value)));
  }
  document.append_member(document.root(), user.username, record);
  return write_json(document);
}

store_outcome add_user_to_store(const User& user) {
  const std::string path = locate_store();
  // A crash during an earlier write can have left its temporary file; at most that one
  // stays behind until here.
  remove_stale_temporaries(path);
  const std::optional<std::string> content = add_user_to_text(read_whole_file(path), path, user);
  if (!content) return store_outcome::name_taken;
  replace_file(path, *content);
  return store_outcome::added;
}

}  // namespace ruelle::store
