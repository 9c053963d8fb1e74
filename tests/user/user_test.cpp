/*
 * Checks the password hash by itself, then the path from a submitted form through
 * User::fromUnhashedJson to the pairs that toJson gives back. The form tests start from one
 * complete form and change or erase entries, so a failure points at the altered field. Successful
 * conversions are compared as one flat string, failed ones by exception type and exact message.
 */
#include "bin/user/user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruelle {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

field_map full_form() {
  return {{"username", "alice"},   {"useremail", "alice@example.org"}, {"userpwd", "abc"}, {"firstname", "Alice"},
          {"lastname", "Liddell"}, {"birthdate", "1852-05-04"}};
}

// Joins the pairs in iteration order, so a comparison covers field order as well as content:
// username and alice become "username=alice;". Nothing is escaped, so a value holding "=" or ";"
// would make the result ambiguous.
std::string render(const user_json& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) out += key + "=" + value + ";";
  return out;
}

TEST(sha512_hex, known_digests) {
  struct digest_case {
    // A view carries its own length, which lets the case with an embedded NUL pass all 3 bytes;
    // built from the bare literal it would stop after "a".
    std::string_view input;
    std::string_view want;
  };
  const digest_case cases[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      // Hashed over its UTF-8 bytes: é is C3 A9, the key emoji F0 9F 94 91.
      {"mot de passe \xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x91",
       "f311592ef544c5760eb7d130f4b5f5b0fe100fcd21e13d9c71be92e6d9c60ea4"
       "3fa3d2e09a02e59ec9e8e47f34fa745e1ffaa58888a4327a0206ffc2cd057d61"},
      // A NUL byte is part of the password, not its end.
      {std::string_view("a\0b", 3),
       "48dd66f05b49586e072c9f3485a10982231e246b46fd5eb1765721c855610c5a"
       "81744d49b1cc7ffeeed783f6819fd3702d659ce14b5b9b4f5d14f2e05cc375b5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha512_hex(c.input), c.want) << c.input;
  }
}

TEST(user, from_unhashed_json_takes_each_field_and_hashes_the_password) {
  const User user = User::fromUnhashedJson(full_form());
  EXPECT_EQ(render(user.toJson()),
            "username=alice;useremail=alice@example.org;"
            "userpwd=ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f;"
            "firstname=Alice;lastname=Liddell;birthdate=1852-05-04;");
}

TEST(user, values_are_kept_as_submitted) {
  field_map form = full_form();
  form["username"] = "";
  form["useremail"] = "  not an address ";
  form["userpwd"] = "";
  form["firstname"] = "Z\xC3\xA9lie\n";
  form["birthdate"] = "yesterday";
  form["extra"] = "ignored";
  EXPECT_EQ(render(User::fromUnhashedJson(form).toJson()),
            "username=;useremail=  not an address ;"
            "userpwd=cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e;"
            "firstname=Z\xC3\xA9lie\n;lastname=Liddell;birthdate=yesterday;");
}

TEST(user, a_missing_entry_is_named_in_the_failure) {
  // The form is rebuilt on each pass, so exactly one required name is absent at a time.
  for (const std::string_view name : {"username", "useremail", "userpwd", "firstname", "lastname", "birthdate"}) {
    field_map form = full_form();
    form.erase(std::string(name));
    // Differs from userpwd only in case, so the pass that erases userpwd fails if names are
    // matched without regard to case.
    form["UserPwd"] = "other names do not stand in";
    EXPECT_THAT([&] { User::fromUnhashedJson(form); },
                ThrowsMessage<missing_field_error>(
                    StrEq("Missing value for required field \"" + std::string(name) + "\"")))
        << name;
  }
}

TEST(user, the_first_missing_name_in_field_order_is_reported) {
  field_map form = full_form();
  // Alphabetical order would report birthdate first, as would the order of these erasures; only
  // field order gives useremail.
  form.erase("birthdate");
  form.erase("useremail");
  EXPECT_THAT([&] { User::fromUnhashedJson(form); },
              ThrowsMessage<missing_field_error>(StrEq("Missing value for required field \"useremail\"")));
}

}  // namespace
}  // namespace ruelle
