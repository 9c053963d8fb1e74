#include "src/static/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "src/static/static_lookup.h"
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
  EXPECT_EQ(real_path(at("dirlink/link")), at("f"));
}

TEST_F(file_system_test, nul_names_no_file) {
  std::string cut = at("f") + std::string("\0.png", 5);
  EXPECT_EQ(kind_of(cut), path_kind::other);
  EXPECT_THROW(real_path(cut), fs::filesystem_error);
  EXPECT_THROW(stat_file(cut), fs::filesystem_error);
}

// The one open of a site file tells what is there, below the root only. Links are
// followed where they lead below the root, absolute ones and ".." above the root included;
// whatever leads out is not found, like nothing at all.
TEST_F(file_system_test, a_site_file_is_found_below_the_root_only) {
  const fs::path www = dir_ / "www";
  fs::create_directories(www / "d");
  test_support::write_file(www / "f", "12345");
  fs::create_symlink("f", www / "link");
  fs::create_symlink(www / "f", www / "absolute");
  fs::create_symlink(".", www / "dirlink");
  fs::create_symlink("none", www / "broken");
  fs::create_symlink("../f", www / "out");
  fs::create_symlink(dir_.path(), www / "outdir");
  const std::string w = www.string();
  struct row {
    std::string path;
    const char* want;  // "-" when nothing is found, else the kind and the real path when not the normal form
  };
  const row rows[] = {
      {w + "/f", "file"},
      {w + "/link", "file f"},
      {w + "/absolute", "file f"},
      {w + "/dirlink/link", "file f"},
      {w + "/d/../f", "file"},
      {w + "/../www/f", "file"},  // leaves the root by name, and comes back
      {w + "/d", "directory"},
      {w, "directory"},
      {w + "/none", "-"},
      {w + "/d/none/x", "-"},
      {w + "/f/x", "-"},  // a file where a directory should be
      {w + "/broken", "-"},
      {w + "/out", "-"},                // a link to a file outside
      {w + "/outdir/f", "-"},           // through a link to a folder outside
      {w + "/outdir/www/f", "file f"},  // ... that holds the root
      {w + "/f" + std::string("\0.png", 5), "-"},
  };
  for (const row& r : rows) {
    std::string storage;
    const site_file got = open_site_file(w, r.path, lexically_normal_view(r.path, storage));
    std::string text = "-";
    if (got.found) {
      text = got.kind == path_kind::regular_file ? "file"
             : got.kind == path_kind::directory  ? "directory"
                                                 : "other";
      if (!got.real.empty()) text += " " + fs::path(got.real).lexically_relative(www).string();
      EXPECT_TRUE(got.handle) << r.path;
      EXPECT_EQ(got.open_error, 0) << r.path;
    }
    EXPECT_EQ(text, r.want) << r.path;
  }
  const site_file f = open_site_file(w, w + "/absolute", w + "/absolute");
  EXPECT_EQ(f.facts.size, 5);
  char byte = 0;
  EXPECT_EQ(::pread(f.handle.get(), &byte, 1, 4), 1);
  EXPECT_EQ(byte, '5');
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
