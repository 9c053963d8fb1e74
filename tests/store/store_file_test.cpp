#include "src/store/store_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ruelle::store {
namespace {

namespace fs = std::filesystem;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class store_file_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ruelle-store-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t entry_count() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(store_file_test, replace_keeps_the_permission_bits) {
  for (const auto mode : {fs::perms(0640), fs::perms(0604), fs::perms(0600), fs::perms(0666)}) {
    write("users.json", "old");
    fs::permissions(path("users.json"), mode);
    replace_file(path("users.json"), "new content");
    EXPECT_EQ(read("users.json"), "new content");
    EXPECT_EQ(fs::status(path("users.json")).permissions(), mode) << static_cast<int>(mode);
    EXPECT_EQ(entry_count(), 1u);
  }
}

TEST_F(store_file_test, replace_writes_large_and_empty_contents_whole) {
  write("users.json", "old");
  const std::string large(3'000'000, 'x');
  replace_file(path("users.json"), large);
  EXPECT_EQ(read_whole_file(path("users.json")), large);
  replace_file(path("users.json"), "");
  EXPECT_EQ(read_whole_file(path("users.json")), "");
}

TEST_F(store_file_test, replace_refuses_a_missing_file_or_a_dangling_link) {
  EXPECT_THAT([&] { replace_file(path("none.json"), "x"); },
              ThrowsMessage<file_error>(
                  StrEq("Cannot write file " + path("none.json") + ": No such file or directory")));
  fs::create_symlink("gone.json", path("link.json"));
  EXPECT_THAT([&] { replace_file(path("link.json"), "x"); },
              ThrowsMessage<file_error>(
                  StrEq("Cannot write file " + path("link.json") + ": No such file or directory")));
  EXPECT_EQ(entry_count(), 1u);
}

// Permission bits bind only an unprivileged process; as root these faults cannot be made
// this way (the fixed file-size limit in user_store_test covers the failure path for root).
TEST_F(store_file_test, replace_refuses_a_store_that_may_not_be_written) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is not bound by permission bits";
  write("users.json", "old");
  fs::permissions(path("users.json"), fs::perms(0444));
  EXPECT_THAT([&] { replace_file(path("users.json"), "new"); },
              ThrowsMessage<file_error>(
                  StrEq("Cannot write file " + path("users.json") + ": Permission denied")));
  fs::permissions(path("users.json"), fs::perms(0644));
  fs::permissions(dir_, fs::perms(0555));
  EXPECT_THAT([&] { replace_file(path("users.json"), "new"); },
              ThrowsMessage<file_error>(
                  StrEq("Cannot write file " + path("users.json") + ": Permission denied")));
  EXPECT_EQ(read("users.json"), "old");
  EXPECT_EQ(entry_count(), 1u);
}

TEST_F(store_file_test, read_whole_file_reads_past_one_buffer) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += std::to_string(i);
  write("users.json", content);
  EXPECT_EQ(read_whole_file(path("users.json")), content);
}

}  // namespace
}  // namespace ruelle::store
