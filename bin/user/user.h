// The registered user's record: six texts, the password kept only as its SHA-512 digest.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruelle {

// Thrown by User::fromUnhashedJson when a required entry is absent; what() is
// `Missing value for required field "<name>"`.
class missing_field_error : public std::runtime_error {
 public:
  explicit missing_field_error(std::string_view field);
};

// The submitted form: field name to value text (UTF-8), one entry per name. The
// registration handler fills it in body order, a repeated name replacing the earlier value,
// so size() counts distinct names.
using field_map = std::map<std::string, std::string, std::less<>>;

// The record as ordered (key, value) pairs: the keys are the six field names, in the order
// of the record's fields.
using user_json = std::vector<std::pair<std::string, std::string>>;

// The SHA-512 digest (FIPS 180-4) of `bytes`, as 128 lower-case hexadecimal digits.
std::string sha512_hex(std::string_view bytes);

// One registered user. Every field is UTF-8 text, stored as submitted (nothing is trimmed,
// checked or normalised) except userpwd, which holds the password's digest.
struct User {
  std::string username;  // the login name; the user's key in the store
  std::string useremail;
  std::string userpwd;  // sha512_hex of the submitted password's UTF-8 bytes
  std::string firstname;
  std::string lastname;
  std::string birthdate;  // free text

  // Builds the record from the entries "username", "useremail", "userpwd", "firstname",
  // "lastname" and "birthdate" of `fields`; other entries are ignored. The password is
  // hashed with sha512_hex (no salt, no iterations).
  // Throws missing_field_error naming the first of the six names (in that order) that has
  // no entry; no record is made then.
  static User fromUnhashedJson(const field_map& fields);

  // The six fields as (key, value) pairs, keys in the order above.
  user_json toJson() const;
};

}  // namespace ruelle
