#include "src/store/store_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// What `action` reports when an unprivileged user runs it: "" when it succeeds, else its
// failure's text. Permission bits do not bind root, so as root the action runs in a child
// process that has become the user "nobody".
std::string as_unprivileged(const std::function<void()>& action) {
  const auto text_of = [&]() -> std::string {
    try {
      action();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  if (::geteuid() != 0) return text_of();
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    constexpr uid_t nobody = 65534;
    const std::string text = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? text_of() : "cannot become nobody";
    [[maybe_unused]] const auto sent = ::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST_F(store_file_test, replace_refuses_a_store_that_may_not_be_written) {
  write("users.json", "old");
  fs::permissions(path("users.json"), fs::perms(0444));
  EXPECT_EQ(as_unprivileged([&] { replace_file(path("users.json"), "new"); }),
            "Cannot write file " + path("users.json") + ": Permission denied");
  EXPECT_EQ(read("users.json"), "old");
  EXPECT_EQ(entry_count(), 1u);
}

TEST_F(store_file_test, a_writable_store_in_a_closed_directory_is_written_in_place) {
  for (const std::string_view content : {"{\"a much longer new content\":1}", "{}"}) {
    write("users.json", "{\"old\":1}");
    fs::permissions(path("users.json"), fs::perms(0666));
    fs::permissions(dir_, fs::perms(0555));
    EXPECT_EQ(as_unprivileged([&] { replace_file(path("users.json"), content); }), "");
    fs::permissions(dir_, fs::perms(0755));
    EXPECT_EQ(read("users.json"), content);
    EXPECT_EQ(entry_count(), 1u);
  }
}

TEST_F(store_file_test, read_whole_file_reads_past_one_buffer) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += std::to_string(i);
  write("users.json", content);
  EXPECT_EQ(read_whole_file(path("users.json")), content);
}

}  // namespace
}  // namespace ruelle::store
