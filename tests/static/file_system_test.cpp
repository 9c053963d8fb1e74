#include "src/static/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch_dir.h"

namespace ruelle::static_site {
namespace {

namespace fs = std::filesystem;

class file_system_test : public ::testing::Test {
 protected:
  void SetUp() override { test_support::write_file(dir_ / "f", "12345"); }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  test_support::scratch_dir dir_;
};

TEST_F(file_system_test, stat_keeps_milliseconds_only) {
  timespec times[2] = {{1714471200, 900'999'999}, {1714471200, 900'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
  file_facts facts = stat_file(at("f"));
  EXPECT_EQ(facts.size, 5);
  EXPECT_EQ(facts.modified.time_since_epoch().count(), 1714471200900);
}

TEST_F(file_system_test, kinds_follow_links) {
  fs::create_symlink("f", dir_ / "link");
  fs::create_symlink(".", dir_ / "dirlink");
  fs::create_symlink("none", dir_ / "broken");
  EXPECT_EQ(kind_of(at("f")), path_kind::regular_file);
  EXPECT_EQ(kind_of(at("link")), path_kind::regular_file);
  EXPECT_EQ(kind_of(at("dirlink")), path_kind::directory);
  EXPECT_EQ(kind_of(at("broken")), path_kind::other);
  EXPECT_EQ(kind_of(at("none")), path_kind::other);
  EXPECT_EQ(kind_of("/dev/null"), path_kind::other);
  EXPECT_TRUE(exists_not_directory(at("link")));
  EXPECT_TRUE(exists_not_directory("/dev/null"));
  EXPECT_FALSE(exists_not_directory(at("dirlink")));
  EXPECT_FALSE(exists_not_directory(at("broken")));
  EXPECT_EQ(real_path(at("dirlink/link")), at("f"));
}

TEST_F(file_system_test, nul_names_no_file) {
  std::string cut = at("f") + std::string("\0.png", 5);
  EXPECT_EQ(kind_of(cut), path_kind::other);
  EXPECT_FALSE(exists_not_directory(cut));
  EXPECT_THROW(real_path(cut), fs::filesystem_error);
  EXPECT_THROW(stat_file(cut), fs::filesystem_error);
}

// Opening a path tells its kind; a path with nothing behind it says so, so that the
// lookup needs no second query, while a path that could not be opened for another reason
// leaves the question open.
TEST_F(file_system_test, opening_tells_a_missing_path_from_one_that_cannot_be_opened) {
  fs::create_directory(dir_ / "d");
  fs::create_symlink("f", dir_ / "link");
  fs::create_symlink("none", dir_ / "broken");
  struct row {
    std::string path;
    bool opened;
    path_kind kind;  // when opened
    bool missing;    // when not
  };
  const row rows[] = {
      {at("f"), true, path_kind::regular_file, false},
      {at("link"), true, path_kind::regular_file, false},
      {at("d"), true, path_kind::directory, false},
      {at("none"), false, {}, true},
      {at("d/none/x"), false, {}, true},
      {at("f/x"), false, {}, true},  // a file where a directory should be
      {at("broken"), false, {}, true},
      {at("f") + std::string("\0.png", 5), false, {}, false},
  };
  for (const row& r : rows) {
    const open_result got = open_for_reading(r.path, r.path);
    ASSERT_EQ(got.file.has_value(), r.opened) << r.path;
    if (r.opened) {
      EXPECT_EQ(got.file->kind, r.kind) << r.path;
      EXPECT_TRUE(got.file->handle) << r.path;
    } else {
      EXPECT_EQ(got.missing, r.missing) << r.path;
    }
  }
  // The real path is named only where it is not the normal form given.
  EXPECT_EQ(open_for_reading(at("link"), at("link")).file->real, at("f"));
  EXPECT_EQ(open_for_reading(at("f"), at("f")).file->real, "");
}

TEST_F(file_system_test, failures_carry_the_system_reason) {
  try {
    real_path(at("none"));
    FAIL() << "no failure";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.path1(), at("none"));
  }
  EXPECT_THROW(stat_file(at("none")), fs::filesystem_error);
}

}  // namespace
}  // namespace ruelle::static_site
