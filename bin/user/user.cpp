/*
 * Turns a submitted form into a user record, replacing the password with its digest on the way,
 * and lists that record as ordered pairs for storage.
 */
#include "bin/user/user.h"

#include <openssl/evp.h>

namespace ruelle {

namespace {

// Returns a reference into `fields`, so the map must outlive its use. An entry with an empty value
// counts as present.
const std::string& entry(const field_map& fields, std::string_view name) {
  const auto found = fields.find(name);
  if (found == fields.end()) throw missing_field_error(name);
  return found->second;
}

}  // namespace

missing_field_error::missing_field_error(std::string_view field)
    : std::runtime_error("Missing value for required field \"" + std::string(field) + "\"") {}

std::string sha512_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr) != 1) {
    throw std::runtime_error("SHA-512 digest failed");
  }
  constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so that byte 0x4f gives "4f"; the digest's unsigned bytes keep both indexes
    // within 0 to 15.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xF];
  }
  return text;
}

User User::fromUnhashedJson(const field_map& fields) {
  // Every entry is looked up before the digest is made, in field order, so that the first
  // missing name is the one reported.
  const std::string& username = entry(fields, "username");
  const std::string& useremail = entry(fields, "useremail");
  const std::string& password = entry(fields, "userpwd");
  const std::string& firstname = entry(fields, "firstname");
  const std::string& lastname = entry(fields, "lastname");
  const std::string& birthdate = entry(fields, "birthdate");
  // Filled by position: all six members are strings, so a swapped pair would still compile and mix
  // up the fields.
  return User{username, useremail, sha512_hex(password), firstname, lastname, birthdate};
}

user_json User::toJson() const {
  return {{"username", username},   {"useremail", useremail}, {"userpwd", userpwd},
          {"firstname", firstname}, {"lastname", lastname},   {"birthdate", birthdate}};
}

}  // namespace ruelle
