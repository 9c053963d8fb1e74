/*
 * Runs the store's file operations on real files in a scratch folder and checks both what they
 * report and what they leave on disk. replace_file is seen on its two routes, a temporary file
 * renamed over the store and, where the directory is closed, a write in place; locked_file is seen
 * holding, awaiting and releasing its locks. Errors that are hard to bring about come from
 * faulty_files, real permission refusals from running as an unprivileged user, and waiting is
 * tested against a forked child.
 */
#include "src/store/store_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "tests/store/faulty_files.h"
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
  // The next call to `call` of files_ (or the nth from now) fails with `error`.
  void fail_on(store_call call, int error, int nth = 1) { files_.fail_on(call, error, nth); }
  // Fails the making of the temporary file as a directory closed to us does, so that
  // replace_file writes in place.
  void close_directory() { fail_on(store_call::create_temporary, EACCES); }
  // Replaces users.json through files_; "" when that succeeds, else the failure's text.
  std::string replace(std::string_view content) {
    try {
      replace_file(path("users.json"), content, files_);
      return "";
    } catch (const file_error& e) {
      return e.what();
    }
  }
  // The text of a failed write of users.json.
  std::string write_failure(std::string_view reason) const {
    return "Cannot write file " + path("users.json") + ": " + std::string(reason);
  }

  test_support::scratch_dir dir_;
  // New for each test but kept across the rounds of a loop, so call counts go on rising and a
  // fault is placed by the count so far: after 5 writes, nth 1 means the sixth.
  faulty_files files_;
};

// One failed call of a replace, the name of its system call, its error and that error's text.
struct call_fault {
  store_call call;
  const char* name;
  int error;
  const char* reason;
};

TEST_F(store_file_test, a_replace_that_fails_at_any_call_leaves_the_old_content_and_no_temporary) {
  const call_fault faults[] = {
      {store_call::resolve, "resolve", ENOENT, "No such file or directory"},
      {store_call::open, "open (the store may not be written)", EACCES, "Permission denied"},
      {store_call::examine_path, "stat", EIO, "Input/output error"},
      {store_call::create_temporary, "mkostemp", ENOSPC, "No space left on device"},
      {store_call::copy_mode, "fchmod", EPERM, "Operation not permitted"},
      {store_call::write, "write", EFBIG, "File too large"},
      {store_call::sync, "fsync", EIO, "Input/output error"},
      {store_call::close, "close", EDQUOT, "Disk quota exceeded"},
      {store_call::rename, "rename", EBUSY, "Device or resource busy"},
  };
  for (const auto& f : faults) {
    write("users.json", "old");
    // The fault hits the next such call: for open that is the store's own, for sync the new
    // file's. The directory's open and sync come later, and the next test lets them fail.
    fail_on(f.call, f.error);
    EXPECT_EQ(replace("new"), write_failure(f.reason)) << f.name;
    EXPECT_EQ(read("users.json"), "old") << f.name;
    EXPECT_EQ(entries(), std::set<std::string>{"users.json"}) << f.name;
  }
}

TEST_F(store_file_test, a_replace_syncs_the_new_file_before_the_rename_and_the_directory_after) {
  write("users.json", "old");
  EXPECT_EQ(replace("new"), "");
  // One sync is for the new file's bytes, so that a crash after the rename cannot leave a
  // half-stored file in place; the other is for the directory, so that the rename itself lasts.
  EXPECT_EQ(files_.calls(store_call::sync), 2);
  EXPECT_EQ(files_.calls(store_call::rename), 1);
  // A directory that cannot be opened or synced leaves the write done and unreported.
  for (const store_call call : {store_call::open, store_call::sync}) {
    // The directory's is the second open (after the store's) and the second sync.
    fail_on(call, EINVAL, 2);
    // The rename has taken place by then, so an error would suggest that the old content is still
    // there when it is gone.
    EXPECT_EQ(replace("newer"), "");
    EXPECT_EQ(read("users.json"), "newer");
    EXPECT_EQ(entries(), std::set<std::string>{"users.json"});
  }
}

TEST_F(store_file_test, an_in_place_write_that_fails_before_writing_leaves_the_old_content) {
  const call_fault faults[] = {
      // A full disk is found by the reservation, before the old content is touched.
      {store_call::reserve, "fallocate", ENOSPC, "No space left on device"},
      // As if the process stopped right after reserving room.
      {store_call::write, "write", EFAULT, "Bad address"},
  };
  for (const auto& f : faults) {
    write("users.json", "{\"old\":1}");
    close_directory();
    fail_on(f.call, f.error);
    // The old content is 9 bytes and the new one 262144, so the write needs room. Reading the same
    // 9 bytes afterwards shows that reserving must not change the file's visible length.
    EXPECT_EQ(replace(std::string(256 * 1024, 'x')), write_failure(f.reason)) << f.name;
    EXPECT_EQ(read("users.json"), "{\"old\":1}") << f.name;
    EXPECT_EQ(entries(), std::set<std::string>{"users.json"}) << f.name;
  }
}

// By these steps the old bytes have been written over, so the error can be asked for but not the
// old content.
TEST_F(store_file_test, an_in_place_write_reports_each_failed_call_after_the_write) {
  const call_fault faults[] = {
      {store_call::truncate, "ftruncate", EIO, "Input/output error"},
      {store_call::sync, "fsync", EIO, "Input/output error"},
      {store_call::close, "close", ENOSPC, "No space left on device"},
  };
  for (const auto& f : faults) {
    write("users.json", "{\"old\":1}");
    close_directory();
    fail_on(f.call, f.error);
    EXPECT_EQ(replace("{}"), write_failure(f.reason)) << f.name;
  }
}

TEST_F(store_file_test, an_in_place_write_goes_on_where_room_cannot_be_reserved) {
  write("users.json", "{\"old\":1}");
  close_directory();
  fail_on(store_call::reserve, EOPNOTSUPP);
  EXPECT_EQ(replace("{}"), "");
  // The 2 new bytes cover the start of 9 old ones, so without a cut to the new length the file
  // would read {}old":1}.
  EXPECT_EQ(read("users.json"), "{}");
  // No rename means the content did arrive by the in-place route.
  EXPECT_EQ(files_.calls(store_call::rename), 0);
}

// The content arrives in a new file, which mkostemp makes with mode 0600, so the old mode has to
// be put on it. A mode given on creation would lose bits to the umask, 0666 becoming 0644 under
// 022; fchmod is not subject to it.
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

// Three million bytes may take more than one write call, and an empty content must empty the file
// rather than count as nothing to do.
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
  // The one entry is the link itself: neither none.json nor the link's target gone.json was
  // created.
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

// Root passes permission checks, hence the unprivileged user. A rename asks for a writable
// directory, not a writable target, so replace_file has to test the store itself or a read-only
// file could be replaced.
TEST_F(store_file_test, replace_refuses_a_store_that_may_not_be_written) {
  write("users.json", "old");
  fs::permissions(path("users.json"), fs::perms(0444));
  EXPECT_EQ(as_unprivileged([&] { replace_file(path("users.json"), "new"); }),
            "Cannot write file " + path("users.json") + ": Permission denied");
  EXPECT_EQ(read("users.json"), "old");
  EXPECT_EQ(entry_count(), 1u);
}

TEST_F(store_file_test, a_writable_store_in_a_closed_directory_is_written_in_place) {
  // One content is longer than the 9 old bytes and one shorter, so the file has both to grow and
  // to be cut.
  for (const std::string_view content : {"{\"a much longer new content\":1}", "{}"}) {
    write("users.json", "{\"old\":1}");
    fs::permissions(path("users.json"), fs::perms(0666));
    // 0555 lets the user enter and list the folder but not create a file there, while the 0666
    // store stays writable, so the in-place write is the way left.
    fs::permissions(dir_.path(), fs::perms(0555));
    EXPECT_EQ(as_unprivileged([&] { replace_file(path("users.json"), content); }), "");
    fs::permissions(dir_.path(), fs::perms(0755));
    EXPECT_EQ(read("users.json"), content);
    EXPECT_EQ(entry_count(), 1u);
  }
}

TEST_F(store_file_test, stale_temporaries_of_the_file_are_removed_and_nothing_else) {
  write("users.json", "{}");
  // A temporary's name is a dot, the file's name, .tmp- and six characters, so the first two go.
  // The others have another file's name, seven characters or none at the end, or no leading dot,
  // and must stay.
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
  // flock belongs to the open file, not to the process, so a fresh open clashes even with a lock
  // this process holds. LOCK_NB answers at once instead of waiting, and closing fd gives back a
  // lock the probe took. The file must be one the caller can open: with fd at -1, flock fails too
  // and the answer is false.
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
    // Opened through the link, yet the locks must land on real and real/users.json, so that
    // holders coming by different paths meet at the same lock; the folder holding the link stays
    // free.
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
    // The pipe tells the parent that the child holds the lock, so that the parent's own attempt
    // starts after that and not before.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(held[0]);
      // Unprivileged, because root could open the 0711 directory and would lock it as well.
      as_unprivileged([&] {
        const locked_file store(path("users.json"));
        [[maybe_unused]] const auto sent = ::write(held[1], "x", 1);
        // Time for the parent to reach the lock and wait there. The content changes while the lock
        // is still held, so a parent that did not wait would read {}.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test_support::write_file(fs::path(path("users.json")), "{\"child\":1}");
      });
      ::_exit(0);
    }
    ::close(held[1]);
    char byte;
    // Blocks until the child has the lock. As the parent has closed its write end, a child that
    // dies early makes this read return 0 and fail the test instead of hanging.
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
      // The child's lock stays on the old file, which loses its name here. The parent may hold the
      // directory's lock by now, so this replace must not wait for that lock, or the two would
      // block each other.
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
    // This may open the old file and wait for its lock. Once it has that, the path leads to a
    // different file, so it must notice and lock the new one, as the probe of the path below
    // confirms.
    const locked_file store(path("users.json"));
    EXPECT_EQ(store.read(), "{\"new\":1}");
    EXPECT_FALSE(lockable(path("users.json")));
  }
  ::waitpid(child, nullptr, 0);
}

TEST_F(store_file_test, only_a_regular_file_is_opened_as_the_store) {
  fs::create_directory(path("directory"));
  // Opening a fifo for reading normally waits for a writer, and reading /dev/zero does not come to
  // an end, so the refusal must come before either can hang the test.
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
  // 488890 digits whose pattern keeps changing, so a lost, doubled or swapped piece would show.
  for (int i = 0; i < 100000; ++i) content += std::to_string(i);
  write("users.json", content);
  const std::string bytes = locked_file(path("users.json")).read(1000);
  EXPECT_EQ(bytes, content);
  // The argument of read is spare room for the caller to append into without another allocation:
  // at least 489890 bytes in total here.
  EXPECT_GE(bytes.capacity(), content.size() + 1000);
}

TEST_F(store_file_test, a_locked_file_names_each_failed_call_and_holds_no_lock_after_it) {
  // The directory is locked first and then the file, and the file is examined both before and
  // after its lock is taken, so nth picks between two calls of the same kind.
  const struct {
    store_call call;
    int nth;
    const char* name;
    int error;
    const char* action;
    const char* reason;
  } faults[] = {
      {store_call::lock, 1, "flock of the directory", EDEADLK, "lock", "Resource deadlock avoided"},
      {store_call::lock, 2, "flock of the file", ENOLCK, "lock", "No locks available"},
      {store_call::examine, 1, "fstat", EIO, "read", "Input/output error"},
      {store_call::examine, 2, "fstat once locked", EOVERFLOW, "read", "Value too large for defined data type"},
  };
  write("users.json", "{}");
  const std::string store = path("users.json");
  for (const auto& f : faults) {
    fail_on(f.call, f.error, f.nth);
    const std::string want = std::string("Cannot ") + f.action + " file " + store + ": " + f.reason;
    // A constructor that throws gets no destructor call, so what it has locked so far must be
    // released on the way out; the two probes below check that.
    EXPECT_THAT([&] { const locked_file locked(store, files_); }, ThrowsMessage<file_error>(StrEq(want)))
        << f.name;
    EXPECT_TRUE(lockable(dir_.path())) << f.name;
    EXPECT_TRUE(lockable(store)) << f.name;
  }
  const locked_file locked(store, files_);
  fail_on(store_call::read_at, EIO);
  EXPECT_THAT([&] { locked.read(); },
              ThrowsMessage<file_error>(StrEq("Cannot read file " + store + ": Input/output error")));
}

TEST_F(store_file_test, a_locked_file_goes_on_without_the_directory_lock_when_the_directory_cannot_be_opened) {
  write("users.json", "{}");
  // The first open is the directory's. Refusing it must cost that lock alone, so the single lock
  // counted below is the file's.
  fail_on(store_call::open, EACCES);
  const locked_file store(path("users.json"), files_);
  EXPECT_EQ(files_.calls(store_call::lock), 1);
  EXPECT_TRUE(lockable(dir_.path()));
  EXPECT_FALSE(lockable(path("users.json")));
  EXPECT_EQ(store.read(), "{}");
}

}  // namespace
}  // namespace ruelle::store
