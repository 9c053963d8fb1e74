// The user store: one JSON object whose members are the registered users, by user name.
//
// The file lies at "../data/users.json" or "data/users.json" below the working directory.
// It is read whole and written whole by each store sequence, and nothing of it is kept in
// memory between sequences. It is never created: it must hold at least "{}".
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/store/store_files.h"

namespace ruelle::store {

// A user as the store files it: the name it is kept under, and its record as (key, value)
// pairs in order, every value a UTF-8 text.
struct user_record {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

enum class store_outcome { added, name_taken };

// How one registration of a store sequence ended: its outcome, or (when `failure` is set)
// the failure it ends with instead.
struct registration_end {
  store_outcome outcome = store_outcome::added;
  std::exception_ptr failure;
};

// The store's path for one sequence: "../data/users.json" when a file exists there (see
// is_file), otherwise "data/users.json", untested. Asked anew by every sequence.
std::string locate_store(store_files& files = system_files());

// Decides registrations on the store's bytes, without touching any file, as if each user
// in turn were added to the store the previous one left: a user is added as the store's
// last member (user.fields, compact JSON) unless a member is named exactly
// user.name, in the store or among the users added before it. Returns each user's
// end, in order, and the store's new content when at least one user was added.
// Throws, for all the users at once, with `path` naming the store in the texts:
//   decode_error  "<path>: Invalid UTF-8 byte sequence at offset N" for bytes that are not UTF-8;
//   json_error    the JSON reader's text (an empty file included).
// A user's own end is a failure with:
//   json_type_error `Cannot look up member "<name>" in a JSON array` (string, number, ...)
//                 when the top-level value is not an object;
//   decode_error  `Field "<key>": Invalid UTF-8 byte sequence at offset N` when one of the
//                 user's texts is not UTF-8, which would leave a store that no later
//                 registration could read.
struct store_decision {
  std::vector<registration_end> ends;
  std::optional<std::string> content;
};
store_decision add_users_to_text(std::string bytes, std::string_view path, std::span<const user_record> users);

// The capacity that the store's bytes need past their end for add_users_to_text to add
// `users` without moving them.
std::size_t room_for(std::span<const user_record> users);

// The whole store sequence for a batch of registrations, relative to the current working
// directory, every file call made through `files`: locate, open and lock the store against other processes
// (locked_file), remove the temporary files that a crash left (remove_stale_temporaries), read, decide
// (add_users_to_text), and when a user is added replace the file (replace_file) once for
// all. Each user's end is what one sequence per user, run in turn, would give.
// A failure to read, decode or write the store ends every registration of the batch with
// that failure, and leaves the file as it was: file_error "Cannot open file
// data/users.json: No such file or directory" when neither file exists, "Cannot write file
// <path>: ..." when the new content cannot be stored, and what add_users_to_text throws.
// The file is untouched unless some user's end is `added`.
// REQUIRES: no other store sequence of this process runs at the same time (store_worker
// sees to it without waiting on the lock).
std::vector<registration_end> add_users_to_store(std::span<const user_record> users,
                                                 store_files& files = system_files());

// For tests. The store sequence for one registration: add_users_to_store for `user`
// alone, its failure thrown.
store_outcome add_user_to_store(const user_record& user, store_files& files = system_files());

}  // namespace ruelle::store
