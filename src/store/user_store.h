// The user store: one JSON object whose members are the registered users, by user name.
//
// The file lies at "../data/users.json" or "data/users.json" below the working directory.
// It is read whole and written whole on each registration, and nothing of it is kept in
// memory between registrations. It is never created: it must hold at least "{}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bin/user/user.h"

namespace ruelle::store {

enum class store_outcome { added, name_taken };

// The store's path for one registration: "../data/users.json" when a file exists there
// (see is_file), otherwise "data/users.json", untested. Asked anew on every registration.
std::string locate_store();

// Decides a registration on the store's bytes, without touching any file: the store's new
// content with `user` added as its last member (user.toJson(), compact JSON), or nullopt
// when a member is named exactly user.username.
// Throws, with `path` naming the store in the texts:
//   decode_error  "<path>: Invalid UTF-8 byte sequence at offset N" for bytes that are not UTF-8;
//   json_error    the JSON reader's syntax-error text (an empty file included);
//   json_type_error `Cannot look up member "<name>" in a JSON array` (string, number, ...)
//                 when the top-level value is not an object;
//   decode_error  `Field "<key>": Invalid UTF-8 byte sequence at offset N` when one of the
//                 user's texts is not UTF-8, which would leave a store that no later
//                 registration could read.
std::optional<std::string> add_user_to_text(std::string bytes, std::string_view path, const User& user);

// The capacity that the store's bytes need past their end for add_user_to_text to add
// `user` without moving them.
std::size_t room_for(const User& user);

// The whole store sequence for one registration, relative to the current working directory:
// locate, remove the temporary files that a crash left (remove_stale_temporaries), read,
// decide (add_user_to_text), and when the user is added replace the file (replace_file).
// The file is untouched unless the result is `added`.
// Throws what add_user_to_text throws, and file_error: "Cannot open file data/users.json:
// No such file or directory" when neither file exists, "Cannot write file <path>: ..."
// when the new content cannot be stored (the old content then stays).
// REQUIRES: no other store sequence runs at the same time (store_worker sees to it).
store_outcome add_user_to_store(const User& user);

}  // namespace ruelle::store
