/*
 * Tests the registration of users in a JSON file, singly and in batches, by comparing the file's
 * exact bytes and the directory's entries before and after. Records built by user_named go in, and
 * stored gives the bytes expected for them, so the two have to change together. Paths are relative
 * to the scratch tree's work directory, which decides which of two store locations is found.
 * Failures come from real conditions, such as odd file types, a file size limit or killed
 * processes, or from files_, which makes a chosen file call fail when it is passed along.
 */
#include "src/store/user_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "bin/user/user.h"
#include "src/parse/text_codec.h"
#include "src/store/json_document.h"
#include "src/store/store_file.h"
#include "tests/store/faulty_files.h"
#include "tests/support/scratch_dir.h"

namespace ruelle::store {
namespace {

namespace fs = std::filesystem;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The userpwd expected for the password "abc", in lower-case hex. As it is written out, the tests
// that use it do not depend on sha512_hex being right.
const std::string abc_digest =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

user_record record_of(const User& user) { return {user.username, user.toJson()}; }

// stored(name) matches only records made with the default password; another one changes userpwd.
user_record user_named(std::string name, std::string password = "abc") {
  return record_of(User::fromUnhashedJson({{"username", name},
                                           {"useremail", name + "@example.org"},
                                           {"userpwd", password},
                                           {"firstname", "F"},
                                           {"lastname", "L"},
                                           {"birthdate", "2000-01-01"}}));
}

// `record` with the field `key` set to `value`.
user_record with_field(user_record record, const std::string& key, std::string value) {
  // Changes the finished record, after User has built it. A key that is not there leaves the
  // record as it is, and the name it is stored under does not change even if key is "username".
  for (auto& [k, v] : record.fields)
    if (k == key) v = std::move(value);
  return record;
}

// The compact member that add_user_to_store writes for user_named(name) (password "abc").
std::string stored(const std::string& name) {
  // The name is put in without escaping, so this holds only for names that JSON writes as they
  // are, without quotes, backslashes or control characters.
  return "\"" + name + "\":{\"username\":\"" + name + "\",\"useremail\":\"" + name +
         "@example.org\",\"userpwd\":\"" + abc_digest +
         "\",\"firstname\":\"F\",\"lastname\":\"L\",\"birthdate\":\"2000-01-01\"}";
}

// A scratch tree <root>/work (the working directory during a test), <root>/data and
// <root>/work/data, so that both store locations can be set up.
class user_store_test : public ::testing::Test {
 protected:
  // Makes both data directories but no users.json; each test writes the store it needs. The work
  // directory must exist before cwd_ can enter it, so cwd_ is filled last.
  void SetUp() override {
    fs::create_directories(root_ / "work" / "data");
    fs::create_directories(root_ / "data");
    cwd_.emplace(root_ / "work");
  }

  static void write_store(const std::string& path, std::string_view bytes) {
    test_support::write_file(path, bytes);
  }
  static std::string store_bytes(const std::string& path) { return test_support::read_file(path); }
  // The names in a directory, to show that no temporary file stayed behind.
  static std::set<std::string> entries(const std::string& directory) {
    return test_support::entry_names(directory);
  }

  // The next call to `call` of files_ (or the nth from now) fails with `error`.
  void fail_on(store_call call, int error, int nth = 1) { files_.fail_on(call, error, nth); }

  test_support::scratch_dir root_;
  // Optional because the directory it enters is made only in SetUp. Declared after root_, so that
  // it is destroyed before the tree it points into.
  std::optional<test_support::working_directory> cwd_;
  // Has an effect only on calls that are given it as their last argument; registrations without it
  // are not touched by fail_on.
  faulty_files files_;
};

TEST_F(user_store_test, an_empty_store_gains_one_member_with_six_keys_in_order) {
  write_store("data/users.json", "{}");
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added);
  // Comparing all bytes also fixes the order of the keys and the absence of spaces and of a final
  // newline.
  EXPECT_EQ(store_bytes("data/users.json"), "{" + stored("alice") + "}");
  EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"});
}

TEST_F(user_store_test, names_are_compared_case_sensitively) {
  write_store("data/users.json", "{}");
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added);
  EXPECT_EQ(add_user_to_store(user_named("Alice")), store_outcome::added);
  // The empty name is a name like the others and becomes the member "".
  EXPECT_EQ(add_user_to_store(user_named("")), store_outcome::added);
  EXPECT_EQ(store_bytes("data/users.json"),
            "{" + stored("alice") + "," + stored("Alice") + "," + stored("") + "}");
}

TEST_F(user_store_test, a_taken_name_leaves_the_file_untouched) {
  const std::string before = "{\n  \"alice\" : {\"username\": \"alice\"},\n  \"\\u0062ob\": 1\n}\n";
  write_store("data/users.json", before);
  const auto permissions = fs::status("data/users.json").permissions();
  struct stat old_status {};
  ::stat("data/users.json", &old_status);
  for (const char* name : {"alice", "bob"}) {
    EXPECT_EQ(add_user_to_store(user_named(name, "another password")), store_outcome::name_taken) << name;
  }
  struct stat new_status {};
  ::stat("data/users.json", &new_status);
  EXPECT_EQ(store_bytes("data/users.json"), before);
  // Replacing the file by renaming another over it would give a new inode even with equal bytes,
  // so an equal inode shows that this did not happen.
  EXPECT_EQ(new_status.st_ino, old_status.st_ino);
  EXPECT_EQ(fs::status("data/users.json").permissions(), permissions);
}

TEST_F(user_store_test, the_store_above_the_working_directory_is_preferred) {
  write_store("../data/users.json", "{}");
  // The member "local" marks this file, so a write that went to the wrong place would show in
  // either comparison.
  write_store("data/users.json", "{\"local\":1}");
  EXPECT_EQ(locate_store(), "../data/users.json");
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added);
  EXPECT_EQ(store_bytes("../data/users.json"), "{" + stored("alice") + "}");
  EXPECT_EQ(store_bytes("data/users.json"), "{\"local\":1}");

  // The choice is made again on every registration.
  fs::remove("../data/users.json");
  EXPECT_EQ(locate_store(), "data/users.json");
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added);
  EXPECT_EQ(store_bytes("data/users.json"), "{\"local\":1," + stored("alice") + "}");

  // A directory in the preferred place is not a file.
  fs::create_directory("../data/users.json");
  EXPECT_EQ(locate_store(), "data/users.json");
}

TEST_F(user_store_test, an_indented_store_comes_back_compact_with_its_content_and_order) {
  write_store("data/users.json",
              "{\n  \"zed\": {\"username\": \"zed\", \"age\": 1.50, \"tags\": [true, null]},\n"
              "  \"amy\": \"any value\",\n  \"big\": 12345678901234567890123,\n"
              "  \"e\": \"caf\\u00e9 \\/ \\t\"\n}\n");
  EXPECT_EQ(add_user_to_store(user_named("bob")), store_outcome::added);
  EXPECT_EQ(store_bytes("data/users.json"),
            "{\"zed\":{\"username\":\"zed\",\"age\":1.50,\"tags\":[true,null]},"
            "\"amy\":\"any value\",\"big\":12345678901234567890123,"
            "\"e\":\"caf\xC3\xA9 / \\t\"," +
                stored("bob") + "}");
}

TEST_F(user_store_test, a_repeated_name_in_the_store_keeps_its_first_place_and_last_value) {
  write_store("data/users.json", R"({"alice":1,"bob":{"k":1,"k":2},"alice":{"x":true}})");
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::name_taken);
  EXPECT_EQ(add_user_to_store(user_named("carol")), store_outcome::added);
  // The first call added no one, so this content comes from carol's registration. "alice" stands
  // in front of "bob", where it first appeared, with the value of its last appearance; the
  // repeated "k" inside "bob" is reduced in the same way to 2.
  EXPECT_EQ(store_bytes("data/users.json"), R"({"alice":{"x":true},"bob":{"k":2},)" + stored("carol") + "}");
}

TEST_F(user_store_test, non_ascii_texts_are_written_unescaped) {
  write_store("data/users.json", "{}");
  // The last name holds a tab and quotes, which must be escaped, next to a letter that must not
  // be. The birthdate is only a dash, so this also shows that the text is stored without being
  // checked as a date.
  const User user = User::fromUnhashedJson({{"username", "Zo\xC3\xAB"},
                                            {"useremail", "zo\xC3\xAB@exemple.fr"},
                                            {"userpwd", "\xC3\xA9t\xC3\xA9"},
                                            {"firstname", "Zo\xC3\xAB \xF0\x9F\x90\xB1"},
                                            {"lastname", "L\xC3\xA9vy\t\"x\""},
                                            {"birthdate", "\xE2\x80\x94"}});
  EXPECT_EQ(add_user_to_store(record_of(user)), store_outcome::added);
  EXPECT_EQ(store_bytes("data/users.json"),
            "{\"Zo\xC3\xAB\":{\"username\":\"Zo\xC3\xAB\",\"useremail\":\"zo\xC3\xAB@exemple.fr\","
            "\"userpwd\":\"" +
                sha512_hex("\xC3\xA9t\xC3\xA9") +
                "\","
                "\"firstname\":\"Zo\xC3\xAB \xF0\x9F\x90\xB1\",\"lastname\":\"L\xC3\xA9vy\\t\\\"x\\\"\","
                "\"birthdate\":\"\xE2\x80\x94\"}}");
}

TEST_F(user_store_test, unreadable_stores_fail_and_stay_as_they_were) {
  struct failure_case {
    std::string_view content;
    std::string_view want;
  };
  // Offsets count bytes from 0. In the fourth case the stray brace is at offset 7 and the byte FF
  // at 8, yet the later FF is reported, so the encoding is checked before the JSON is read. C0 80
  // is an overlong form, E9 lacks its following bytes, and ED A0 80 encodes a surrogate; UTF-8
  // allows none of them. Only the encoding texts begin with the store's path.
  const failure_case cases[] = {
      // The JSON reader's texts come through as they are (json_document_test holds each
      // kind of value and each fault): a top-level value that is not an object, even one
      // holding the name, and an empty file.
      {"[]", R"(Cannot look up member "alice" in a JSON array)"},
      {"[{\"alice\":1}]", R"(Cannot look up member "alice" in a JSON array)"},
      {"", "Invalid JSON at line 1, column 1: unexpected end of input; expected a value"},
      // Bytes that are not UTF-8 are named first, wherever the first JSON fault lies.
      {"{\"a\":1,}\xFF", "data/users.json: Invalid UTF-8 byte sequence at offset 8"},
      {"[\xC0\x80]", "data/users.json: Invalid UTF-8 byte sequence at offset 1"},
      {"{\"caf\xE9\":1}", "data/users.json: Invalid UTF-8 byte sequence at offset 5"},
      {"{\"\xED\xA0\x80\":1}", "data/users.json: Invalid UTF-8 byte sequence at offset 2"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the store of the one before, so the cases do not depend on each other.
    write_store("data/users.json", c.content);
    EXPECT_THAT([] { add_user_to_store(user_named("alice")); }, ThrowsMessage<std::runtime_error>(StrEq(c.want)))
        << c.content;
    EXPECT_EQ(store_bytes("data/users.json"), c.content);
    EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"});
  }
}

TEST_F(user_store_test, a_missing_store_is_named_and_not_created) {
  // With neither store present, the text names the one in the working directory, not the one above
  // it.
  EXPECT_THAT([] { add_user_to_store(user_named("alice")); },
              ThrowsMessage<file_error>(StrEq("Cannot open file data/users.json: No such file or directory")));
  EXPECT_TRUE(entries("data").empty());
  EXPECT_TRUE(entries("../data").empty());

  // Without any data folder, none is made.
  fs::remove("data");
  fs::remove("../data");
  EXPECT_THAT([] { add_user_to_store(user_named("alice")); },
              ThrowsMessage<file_error>(StrEq("Cannot open file data/users.json: No such file or directory")));
  EXPECT_FALSE(fs::exists("data"));
  EXPECT_FALSE(fs::exists("../data"));
}

// Only a regular file is the store: anything else in its place fails the registration
// at once (a FIFO without a writer and a device that never ends included), and in the
// place above the working directory it is passed over for data/users.json.
TEST_F(user_store_test, only_a_regular_file_is_read_as_the_store) {
  const struct {
    const char* name;
    // Lambdas without captures convert to this pointer. They return void because ASSERT_EQ needs
    // that; when it fails it leaves only the lambda, not the test.
    void (*make)(const fs::path&);
    const char* reason;
  } kinds[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "Operation not supported"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "Operation not supported"},
      {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       "Operation not supported"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
  };
  for (const auto& kind : kinds) {
    // The text says "read", whereas a store that does not exist gives "open".
    const std::string want = std::string("Cannot read file data/users.json: ") + kind.reason;
    kind.make("data/users.json");
    EXPECT_THAT([] { add_user_to_store(user_named("alice")); }, ThrowsMessage<file_error>(StrEq(want)))
        << kind.name;
    // Now the same kind of file stands in both places. The text still names data/users.json, so
    // the upper one was not chosen.
    kind.make("../data/users.json");
    EXPECT_THAT([] { add_user_to_store(user_named("alice")); }, ThrowsMessage<file_error>(StrEq(want)))
        << kind.name;
    // Removing a symbolic link takes away the link and not the device behind it.
    fs::remove("data/users.json");
    fs::remove("../data/users.json");
    write_store("data/users.json", "{}");
    EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added) << kind.name;
    // Clears the place for the next kind, whose make expects nothing there.
    fs::remove("data/users.json");
  }
}

// The texts name the store where it was found.
TEST_F(user_store_test, failures_name_the_store_above_the_working_directory) {
  // FE cannot begin a UTF-8 sequence, so the fault lies at offset 0.
  write_store("../data/users.json", "\xFE{}");
  EXPECT_THAT(
      [] { add_user_to_store(user_named("alice")); },
      ThrowsMessage<std::runtime_error>(StrEq("../data/users.json: Invalid UTF-8 byte sequence at offset 0")));
  EXPECT_EQ(store_bytes("../data/users.json"), "\xFE{}");
}

TEST_F(user_store_test, a_user_text_that_is_not_utf8_is_refused_before_writing) {
  write_store("data/users.json", "{}");
  // C3 opens a two-byte sequence that the text ends without completing. The offset 1 counts within
  // the field's text, not within the file.
  const user_record user = with_field(user_named("alice"), "lastname", "L\xC3");
  EXPECT_THAT(
      [&] { add_user_to_store(user); },
      ThrowsMessage<parse::decode_error>(StrEq("Field \"lastname\": Invalid UTF-8 byte sequence at offset 1")));
  EXPECT_EQ(store_bytes("data/users.json"), "{}");
}

// Makes every write past `bytes` into any file fail with EFBIG ("File too large"), even
// for root, for as long as it lives.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    // SIGXFSZ ends the process by default, so it must be ignored before the limit is set; only
    // then does the write return EFBIG. The limit holds for the whole process, not just for the
    // store.
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays, so that the destructor may raise the
    // soft one again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Undone in reverse order, so that the lowered limit never applies while the signal has its
    // earlier handling.
    std::signal(SIGXFSZ, saved_signal_);
  }

 private:
  rlimit saved_{};
  void (*saved_signal_)(int);
};

TEST_F(user_store_test, a_write_that_fails_part_way_keeps_the_old_content) {
  const std::string before = "{\"bob\":{\"username\":\"bob\"}}";
  write_store("data/users.json", before);
  {
    // The old content has 26 bytes, so the limit is 36: the old store would fit, but the new one
    // with alice's member does not, and writing stops part way. The block ends the limit before
    // the checks and the registration below.
    const file_size_limit limit(before.size() + 10);
    EXPECT_THAT([] { add_user_to_store(user_named("alice")); },
                ThrowsMessage<file_error>(StrEq("Cannot write file data/users.json: File too large")));
  }
  EXPECT_EQ(store_bytes("data/users.json"), before);
  EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"});
  // Nothing stays broken: the next registration goes through.
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added);
}

TEST_F(user_store_test, killed_registrations_leave_at_most_one_temporary_file_and_the_next_removes_it) {
  // A small store: syncing its copy takes most of each registration, so most kills land
  // while a temporary file exists.
  write_store("data/users.json", "{" + stored("old0") + "}");
  // A fixed seed gives the same delays in each run of the test, between 2 and 11 milliseconds.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child registers new names until it is killed. The round in the name keeps names from
      // clashing with those of earlier children.
      for (int i = 0;; ++i) add_user_to_store(user_named("r" + std::to_string(round) + "-" + std::to_string(i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 10));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the child can no longer change the directory. Two entries are the
    // store and one temporary file; leftovers that piled up over the rounds would exceed that.
    EXPECT_LE(entries("data").size(), 2u) << "round " << round;
    // Whenever the kill came, the store must be complete JSON, never a half-written file.
    EXPECT_NO_THROW(parse_json(store_bytes("data/users.json"))) << "round " << round;
  }
  // This registration adds no one, and still a temporary file left by the last child must be gone
  // afterwards.
  EXPECT_EQ(add_user_to_store(user_named("old0")), store_outcome::name_taken);
  EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"});
}

TEST_F(user_store_test, a_sequence_whose_write_fails_at_any_call_keeps_the_store_and_the_next_one_goes_through) {
  // The steps of a write, each with an error to inject. name only labels the output of a failed
  // check, and reason is the system's text for error.
  const struct {
    store_call call;
    const char* name;
    int error;
    const char* reason;
  } faults[] = {
      {store_call::create_temporary, "mkostemp", ENOSPC, "No space left on device"},
      {store_call::write, "write", ENOSPC, "No space left on device"},
      {store_call::sync, "fsync", EIO, "Input/output error"},
      {store_call::close, "close", EIO, "Input/output error"},
      {store_call::rename, "rename", EROFS, "Read-only file system"},
  };
  for (const auto& f : faults) {
    const std::string before = "{" + stored("bob") + "}";
    write_store("data/users.json", before);
    // The fault is used up by the first registration, so the second one below goes through with
    // the same files_.
    fail_on(f.call, f.error);
    EXPECT_THAT([&] { add_user_to_store(user_named("alice"), files_); },
                ThrowsMessage<file_error>(StrEq(std::string("Cannot write file data/users.json: ") + f.reason)))
        << f.name;
    // Even a failed sync or close, which come after the content was written, must not let the new
    // file take the store's place.
    EXPECT_EQ(store_bytes("data/users.json"), before) << f.name;
    EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"}) << f.name;
    EXPECT_EQ(add_user_to_store(user_named("alice"), files_), store_outcome::added) << f.name;
  }
}

TEST_F(user_store_test, a_temporary_file_left_by_a_sequence_that_died_goes_with_the_next_sequence) {
  write_store("data/users.json", "{}");
  // A sync that fails and a temporary that cannot be removed leave what a crash between
  // the two would.
  fail_on(store_call::sync, EIO);
  fail_on(store_call::remove, EIO);
  EXPECT_THROW(add_user_to_store(user_named("alice"), files_), file_error);
  EXPECT_EQ(entries("data").size(), 2u);
  // "added" and not "name_taken": the failed sequence left a temporary file, but alice never
  // reached the store.
  EXPECT_EQ(add_user_to_store(user_named("alice"), files_), store_outcome::added);
  EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"});
  EXPECT_EQ(store_bytes("data/users.json"), "{" + stored("alice") + "}");
}

TEST_F(user_store_test, a_sequence_that_adds_no_one_writes_nothing) {
  write_store("data/users.json", "{" + stored("alice") + "}");
  EXPECT_EQ(add_user_to_store(user_named("alice"), files_), store_outcome::name_taken);
  // files_ also counts calls, so this shows directly that nothing was written; equal bytes alone
  // would not rule out a rewrite with the same content.
  for (const store_call call : {store_call::create_temporary, store_call::write, store_call::rename,
                                store_call::reserve, store_call::truncate, store_call::sync}) {
    EXPECT_EQ(files_.calls(call), 0) << static_cast<int>(call);
  }
}

// Each end of a batch, rendered: "added", "name_taken" or the failure's text.
std::vector<std::string> render(const std::vector<registration_end>& ends) {
  // One text for each end, in the same order, so comparing the lists also checks that each
  // registration got exactly one answer.
  std::vector<std::string> texts;
  for (const auto& end : ends) {
    if (!end.failure) {
      texts.push_back(end.outcome == store_outcome::added ? "added" : "name_taken");
      continue;
    }
    try {
      std::rethrow_exception(end.failure);
    } catch (const std::exception& e) {
      texts.push_back(e.what());
    }
  }
  return texts;
}

TEST_F(user_store_test, a_batch_ends_as_its_registrations_would_one_after_another) {
  write_store("data/users.json", "{\n  \"bob\": 1\n}");
  // FF occurs nowhere in UTF-8, so dan's registration fails by itself, with its own field named.
  const user_record bad = with_field(user_named("dan"), "firstname", "\xFF");
  const std::vector<user_record> batch = {user_named("alice"), user_named("bob"), user_named("alice"), bad,
                                          user_named("carol")};
  // The first alice is new, bob is in the file, and the second alice is taken by the first one,
  // although that one was not yet in the file when the batch began. dan's failure does not keep
  // carol from being added.
  EXPECT_EQ(render(add_users_to_store(batch)),
            (std::vector<std::string>{"added", "name_taken", "name_taken",
                                      "Field \"firstname\": Invalid UTF-8 byte sequence at offset 0", "added"}));
  EXPECT_EQ(store_bytes("data/users.json"), "{\"bob\":1," + stored("alice") + "," + stored("carol") + "}");
  // Nothing added: nothing written, the layout stays.
  write_store("data/users.json", "{\n  \"bob\": 1\n}");
  EXPECT_EQ(render(add_users_to_store(std::vector<user_record>{user_named("bob"), user_named("bob")})),
            (std::vector<std::string>{"name_taken", "name_taken"}));
  EXPECT_EQ(store_bytes("data/users.json"), "{\n  \"bob\": 1\n}");
  // A top-level value that is not an object fails each registration with its own name.
  write_store("data/users.json", "[]");
  EXPECT_EQ(render(add_users_to_store(std::vector<user_record>{user_named("x"), user_named("y")})),
            (std::vector<std::string>{R"(Cannot look up member "x" in a JSON array)",
                                      R"(Cannot look up member "y" in a JSON array)"}));
}

TEST_F(user_store_test, a_batch_that_cannot_read_or_write_the_store_fails_whole_and_leaves_it) {
  const std::vector<user_record> batch = {user_named("alice"), user_named("bob")};
  const std::string missing = "Cannot open file data/users.json: No such file or directory";
  EXPECT_EQ(render(add_users_to_store(batch)), (std::vector<std::string>{missing, missing}));

  write_store("data/users.json", "{\"a\":1,}");
  // Columns count from 1: the seven characters {"a":1, come first, so the brace is in column 8.
  // Both registrations get this same text, since the store is read for the batch as a whole.
  const std::string invalid = "Invalid JSON at line 1, column 8: unexpected '}'; expected a member name";
  EXPECT_EQ(render(add_users_to_store(batch)), (std::vector<std::string>{invalid, invalid}));

  // A write that fails answers every registration of the batch, the one whose name was
  // taken included, and the store stays as it was.
  const std::string before = "{" + stored("bob") + "}";
  write_store("data/users.json", before);
  // Here alice is new, so the batch has something to write and reaches the failing call.
  fail_on(store_call::write, EFBIG);
  const std::string too_large = "Cannot write file data/users.json: File too large";
  EXPECT_EQ(render(add_users_to_store(batch, files_)), (std::vector<std::string>{too_large, too_large}));
  EXPECT_EQ(store_bytes("data/users.json"), before);
  EXPECT_EQ(entries("data"), std::set<std::string>{"users.json"});
}

TEST_F(user_store_test, each_batch_reads_the_store_anew) {
  write_store("data/users.json", "{}");
  EXPECT_EQ(render(add_users_to_store(std::vector<user_record>{user_named("alice")})),
            std::vector<std::string>{"added"});
  // An operator edits the store between two batches.
  write_store("data/users.json", "{\"bob\":{}," + stored("alice") + "}");
  EXPECT_EQ(render(add_users_to_store(std::vector<user_record>{user_named("bob"), user_named("carol")})),
            (std::vector<std::string>{"name_taken", "added"}));
  EXPECT_EQ(store_bytes("data/users.json"), "{\"bob\":{}," + stored("alice") + "," + stored("carol") + "}");
}

TEST_F(user_store_test, a_linked_store_stays_a_link_and_its_file_is_updated) {
  write_store("../data/real.json", "{}");
  // A link's relative target is resolved from the directory of the link, so from work/data it
  // leads to data/real.json at the root. From the working directory the same file is
  // ../data/real.json.
  fs::create_symlink("../../data/real.json", "data/users.json");
  EXPECT_EQ(add_user_to_store(user_named("alice")), store_outcome::added);
  // Renaming a new file onto data/users.json itself would have replaced the link, so the write has
  // to go to the file it points to.
  EXPECT_TRUE(fs::is_symlink("data/users.json"));
  EXPECT_EQ(store_bytes("../data/real.json"), "{" + stored("alice") + "}");
  // The directory of the real file is checked too, as a temporary file could have stayed behind
  // there.
  EXPECT_EQ(entries("../data"), std::set<std::string>{"real.json"});
}

}  // namespace
}  // namespace ruelle::store
