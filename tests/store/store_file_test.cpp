#include "src/store/store_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "tests/support/unprivileged.h"

namespace ruelle::store {
namespace {

namespace fs = std::filesystem;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class store_file_test : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, std::string_view bytes) const {
    test_support::write_file(dir_ / name, bytes);
  }
  std::string read(const std::string& name) const { return test_support::read_file(dir_ / name); }
  std::size_t entry_count() const { return entries().size(); }
  std::set<std::string> entries() const { return test_support::entry_names(dir_.path()); }

  test_support::scratch_dir dir_;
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
  EXPECT_EQ(read("users.json"), large);
  replace_file(path("users.json"), "");
  EXPECT_EQ(read("users.json"), "");
}

TEST_F(store_file_test, replace_refuses_a_missing_file_or_a_dangling_link) {
  EXPECT_THAT(
      [&] { replace_file(path("none.json"), "x"); },
      ThrowsMessage<file_error>(StrEq("Cannot write file " + path("none.json") + ": No such file or directory")));
  fs::create_symlink("gone.json", path("link.json"));
  EXPECT_THAT(
      [&] { replace_file(path("link.json"), "x"); },
      ThrowsMessage<file_error>(StrEq("Cannot write file " + path("link.json") + ": No such file or directory")));
  EXPECT_EQ(entry_count(), 1u);
}

// What `action` reports when an unprivileged user runs it: "" when it succeeds, else its
// failure's text.
std::string as_unprivileged(const std::function<void()>& action) {
  return test_support::as_unprivileged([&] {
    action();
    return std::string();
  });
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
    fs::permissions(dir_.path(), fs::perms(0555));
    EXPECT_EQ(as_unprivileged([&] { replace_file(path("users.json"), content); }), "");
    fs::permissions(dir_.path(), fs::perms(0755));
    EXPECT_EQ(read("users.json"), content);
    EXPECT_EQ(entry_count(), 1u);
  }
}

// Memory that no system call may read: a write from it fails with EFAULT before it writes a
// byte, as if the process had been killed right before writing.
class unreadable_bytes {
 public:
  explicit unreadable_bytes(std::size_t size)
      : size_(size), data_(::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~unreadable_bytes() { ::munmap(data_, size_); }
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  std::size_t size_;
  void* data_;
};

TEST_F(store_file_test, an_in_place_write_that_stops_after_reserving_room_leaves_the_old_content) {
  const std::string old_content = "{\"old\":1}";
  write("users.json", old_content);
  fs::permissions(path("users.json"), fs::perms(0666));
  fs::permissions(dir_.path(), fs::perms(0555));
  const unreadable_bytes content(256 * 1024);
  EXPECT_EQ(as_unprivileged([&] { replace_file(path("users.json"), content.view()); }),
            "Cannot write file " + path("users.json") + ": Bad address");
  fs::permissions(dir_.path(), fs::perms(0755));
  EXPECT_EQ(read("users.json"), old_content);
  EXPECT_EQ(entry_count(), 1u);
}

TEST_F(store_file_test, stale_temporaries_of_the_file_are_removed_and_nothing_else) {
  write("users.json", "{}");
  for (const char* name : {".users.json.tmp-a1B2c3", ".users.json.tmp-zzzzzz", ".other.json.tmp-a1B2c3",
                           ".users.json.tmp-7chars_", "users.json.tmp-a1B2c3", ".users.json.tmp-"}) {
    write(name, "{\"copy\":1}");
  }
  fs::create_directory(path("sub"));
  remove_stale_temporaries(path("users.json"));
  EXPECT_EQ(entries(), (std::set<std::string>{"users.json", ".other.json.tmp-a1B2c3", ".users.json.tmp-7chars_",
                                              "users.json.tmp-a1B2c3", ".users.json.tmp-", "sub"}));
  // A link's temporaries lie beside the file it leads to, where replace_file makes them.
  write("sub/real.json", "{}");
  write("sub/.real.json.tmp-123456", "{}");
  fs::create_symlink("sub/real.json", path("link.json"));
  remove_stale_temporaries(path("link.json"));
  EXPECT_FALSE(fs::exists(path("sub/.real.json.tmp-123456")));
  EXPECT_TRUE(fs::exists(path("sub/real.json")));
  // A missing store is no failure.
  remove_stale_temporaries(path("none.json"));
}

// Whether another holder could take the lock on `file` (a directory or a file) now.
bool lockable(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST_F(store_file_test, a_locked_file_holds_the_real_file_and_its_directory) {
  fs::create_directory(path("real"));
  write("real/users.json", "{}");
  fs::create_symlink("real/users.json", path("users.json"));
  {
    const locked_file store(path("users.json"));
    EXPECT_FALSE(lockable(path("real")));
    EXPECT_FALSE(lockable(path("real/users.json")));
    EXPECT_TRUE(lockable(dir_.path()));
    EXPECT_EQ(store.read(), "{}");
  }
  EXPECT_TRUE(lockable(path("real")));
  EXPECT_TRUE(lockable(path("real/users.json")));
  EXPECT_EQ(entries(), (std::set<std::string>{"real", "users.json"}));
}

TEST_F(store_file_test, a_second_locked_file_waits_for_the_first_even_without_the_directory) {
  // 0711: the directory may be entered but not opened, so only the file carries the lock.
  for (const auto directory_mode : {fs::perms(0755), fs::perms(0711)}) {
    write("users.json", "{}");
    fs::permissions(path("users.json"), fs::perms(0666));
    fs::permissions(dir_.path(), directory_mode);
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(held[0]);
      as_unprivileged([&] {
        const locked_file store(path("users.json"));
        [[maybe_unused]] const auto sent = ::write(held[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test_support::write_file(fs::path(path("users.json")), "{\"child\":1}");
      });
      ::_exit(0);
    }
    ::close(held[1]);
    char byte;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ::close(held[0]);
    EXPECT_EQ(as_unprivileged([&] {
                const locked_file store(path("users.json"));
                if (store.read() != "{\"child\":1}") throw std::runtime_error("read before the holder let go");
              }),
              "")
        << static_cast<int>(directory_mode);
    ::waitpid(child, nullptr, 0);
    fs::permissions(dir_.path(), fs::perms(0755));
  }
}

TEST_F(store_file_test, a_file_renamed_over_the_locked_one_is_locked_anew) {
  write("users.json", "{\"old\":1}");
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(held[0]);
    {
      // Hold only the file's lock, as a sequence without the directory's would, and
      // replace the file meanwhile.
      const int fd = ::open(path("users.json").c_str(), O_RDONLY | O_CLOEXEC);
      ::flock(fd, LOCK_EX);
      [[maybe_unused]] const auto sent = ::write(held[1], "x", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      replace_file(path("users.json"), "{\"new\":1}");
      ::close(fd);
    }
    ::_exit(0);
  }
  ::close(held[1]);
  char byte;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ::close(held[0]);
  {
    const locked_file store(path("users.json"));
    EXPECT_EQ(store.read(), "{\"new\":1}");
    EXPECT_FALSE(lockable(path("users.json")));
  }
  ::waitpid(child, nullptr, 0);
}

TEST_F(store_file_test, only_a_regular_file_is_opened_as_the_store) {
  fs::create_directory(path("directory"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_symlink("gone", path("dangling"));
  const struct {
    const char* name;
    std::string failure;
  } cases[] = {
      {"directory", "Cannot read file " + path("directory") + ": Is a directory"},
      {"fifo", "Cannot read file " + path("fifo") + ": Operation not supported"},
      {"zero", "Cannot read file " + path("zero") + ": Operation not supported"},
      {"dangling", "Cannot open file " + path("dangling") + ": No such file or directory"},
      {"none", "Cannot open file " + path("none") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { const locked_file store(path(c.name)); }, ThrowsMessage<file_error>(StrEq(c.failure)))
        << c.name;
  }
  // Nothing stays locked after a refusal.
  EXPECT_TRUE(lockable(dir_.path()));
}

TEST_F(store_file_test, a_locked_file_reads_past_one_buffer_and_leaves_room) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += std::to_string(i);
  write("users.json", content);
  const std::string bytes = locked_file(path("users.json")).read(1000);
  EXPECT_EQ(bytes, content);
  EXPECT_GE(bytes.capacity(), content.size() + 1000);
}

}  // namespace
}  // namespace ruelle::store
