// A store_files for tests: the system's calls on a scratch folder, but for the calls a test
// chooses to fail, which fail with the chosen error without touching anything. Every call
// is counted. A fault test then reads as the fault and what it leaves:
//
//   files.fail_on(store_call::sync, EIO);
//   EXPECT_THAT(..., ThrowsMessage<file_error>(StrEq("Cannot write file ...: Input/output error")));
//   EXPECT_EQ(read("users.json"), old_content);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/store/store_files.h"

namespace ruelle::store {

class faulty_files : public system_store_files {
 public:
  // The `nth` call to `call` from now on (1: the next one), and only that one, fails with
  // `error`. A later fail_on for the same call takes the place of this one.
  void fail_on(store_call call, int error, int nth = 1) { faults_[call] = {error, calls_[call] + nth}; }
  // How many calls to `call` were made, failed ones included.
  int calls(store_call call) const {
    const auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
  }

  int resolve(const std::string& path, std::string& real) override {
    if (const int error = count(store_call::resolve)) return error;
    return system_store_files::resolve(path, real);
  }
  int examine_path(const std::string& path, struct stat& status) override {
    if (const int error = count(store_call::examine_path)) return error;
    return system_store_files::examine_path(path, status);
  }
  int open(const std::string& path, int flags, file_handle& file) override {
    if (const int error = count(store_call::open)) return error;
    return system_store_files::open(path, flags, file);
  }
  int examine(const file_handle& file, struct stat& status) override {
    if (const int error = count(store_call::examine)) return error;
    return system_store_files::examine(file, status);
  }
  int lock(const file_handle& file) override {
    if (const int error = count(store_call::lock)) return error;
    return system_store_files::lock(file);
  }
  int read_at(const file_handle& file, char* into, std::size_t size, std::uint64_t offset,
              std::size_t& got) override {
    if (const int error = count(store_call::read_at)) return error;
    return system_store_files::read_at(file, into, size, offset, got);
  }
  int create_temporary(std::string& name, file_handle& file) override {
    if (const int error = count(store_call::create_temporary)) return error;
    return system_store_files::create_temporary(name, file);
  }
  int copy_mode(const file_handle& file, const struct stat& like) override {
    if (const int error = count(store_call::copy_mode)) return error;
    return system_store_files::copy_mode(file, like);
  }
  int write(const file_handle& file, std::string_view bytes) override {
    if (const int error = count(store_call::write)) return error;
    return system_store_files::write(file, bytes);
  }
  int reserve(const file_handle& file, std::size_t size) override {
    if (const int error = count(store_call::reserve)) return error;
    return system_store_files::reserve(file, size);
  }
  int truncate(const file_handle& file, std::size_t size) override {
    if (const int error = count(store_call::truncate)) return error;
    return system_store_files::truncate(file, size);
  }
  int sync(const file_handle& file) override {
    if (const int error = count(store_call::sync)) return error;
    return system_store_files::sync(file);
  }
  // A failed close still closes, as close(2) does.
  int close(file_handle& file) override {
    if (const int error = count(store_call::close)) {
      file = file_handle();
      return error;
    }
    return system_store_files::close(file);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (const int error = count(store_call::rename)) return error;
    return system_store_files::rename(from, to);
  }
  int remove(const std::string& path) override {
    if (const int error = count(store_call::remove)) return error;
    return system_store_files::remove(path);
  }
  int list(const std::string& directory, std::vector<std::string>& names) override {
    if (const int error = count(store_call::list)) return error;
    return system_store_files::list(directory, names);
  }

 private:
  struct fault {
    int error;
    int at_call;  // the count of calls that the failing call makes
  };

  // Counts a call to `call`; its chosen error when it is the one to fail, else 0.
  int count(store_call call) {
    const int made = ++calls_[call];
    const auto found = faults_.find(call);
    if (found == faults_.end() || found->second.at_call != made) return 0;
    return found->second.error;
  }

  std::map<store_call, int> calls_;
  std::map<store_call, fault> faults_;
};

}  // namespace ruelle::store
