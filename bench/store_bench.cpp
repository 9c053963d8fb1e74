// Measures the user store: for stores of 0, 1,000, 10,000 and 100,000 users, the raw I/O
// floor of one registration (read the file, write a new file, fsync it, rename it over the
// old one, fsync the directory), the JSON work of one registration on the bytes read
// (add_users_to_text: check, read, look up, add, write the text) and the whole store sequence
// of one registration through the store worker (from the call to the caller's resumption).
//
//   store_bench [directory] [rounds] [user counts...]
//
// The stores are made in a fresh folder under `directory` (default: the system's temporary
// folder), which should lie on the file system the server will use. Prints medians, and
// the ratio of the sequence to the floor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bin/user/user.h"
#include "src/store/json_string.h"
#include "src/store/store_file.h"
#include "src/store/store_worker.h"
#include "src/store/user_store.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace ruelle;
using clock_type = std::chrono::steady_clock;

store::user_record bench_user(int i) {
  const std::string n = std::to_string(i);
  const User user = User::fromUnhashedJson({{"username", "user" + n},
                                            {"useremail", "user" + n + "@exemple.fr"},
                                            {"userpwd", "mot de passe " + n},
                                            {"firstname", "Pr\xC3\xA9nom" + n},
                                            {"lastname", "Nom" + n},
                                            {"birthdate", "1990-01-01"}});
  return {user.username, user.toJson()};
}

// The compact store of bench_user(0) to bench_user(users - 1).
std::string store_of(int users) {
  std::string text = "{";
  for (int i = 0; i < users; ++i) {
    const store::user_record user = bench_user(i);
    if (i > 0) text += ',';
    store::append_json_string(text, user.name);
    text += ":{";
    bool first = true;
    for (const auto& [key, value] : user.fields) {
      if (!first) text += ',';
      first = false;
      store::append_json_string(text, key);
      text += ':';
      store::append_json_string(text, value);
    }
    text += '}';
  }
  return text + "}";
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The I/O that any store sequence must do: open, lock and read the whole file, write the new content to a
// new file, sync it, rename it over the old one and sync the directory.
double floor_round(const std::string& path) {
  const auto start = clock_type::now();
  const std::string bytes = store::locked_file(path).read();
  const std::string temporary = path + ".floor";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  check(fd >= 0, "cannot create the floor's file");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0, "cannot write the floor's file");
    done += static_cast<std::size_t>(n);
  }
  check(::fsync(fd) == 0, "cannot sync the floor's file");
  ::close(fd);
  check(::rename(temporary.c_str(), path.c_str()) == 0, "cannot rename the floor's file");
  const int directory = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(directory >= 0 && ::fsync(directory) == 0, "cannot sync the directory");
  ::close(directory);
  return ms_since(start);
}

// The JSON work of one registration on bytes already read.
double json_round(const std::string& bytes, int user_number) {
  const store::user_record user = bench_user(user_number);
  std::string copy = bytes;
  copy.reserve(copy.size() + store::room_for({&user, 1}));
  const auto start = clock_type::now();
  const auto decision = store::add_users_to_text(std::move(copy), "data/users.json", {&user, 1});
  const double elapsed = ms_since(start);
  check(decision.content.has_value(), "name taken");
  return elapsed;
}

// One registration through the worker, timed on the event loop's side.
double sequence_round(store::store_worker& worker, int user_number) {
  asio::io_context io;
  double elapsed = 0;
  const auto start = clock_type::now();
  asio::co_spawn(io, worker.add_user(bench_user(user_number)),
                 [&](std::exception_ptr failure, store::store_outcome outcome) {
                   elapsed = ms_since(start);
                   if (failure) std::rethrow_exception(failure);
                   check(outcome == store::store_outcome::added, "not added");
                 });
  io.run();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {0, 1000, 10000, 100000};
  const fs::path dir = base / ("ruelle-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir);

  std::printf("%8s %10s | %9s %9s %12s %7s\n", "users", "bytes", "floor ms", "json ms", "sequence ms", "ratio");
  store::store_worker worker;
  for (const int users : sizes) {
    const std::string text = store_of(users);
    std::ofstream("data/users.json", std::ios::binary | std::ios::trunc) << text;
    std::vector<double> floor, json, sequence;
    for (int r = 0; r < rounds; ++r) floor.push_back(floor_round("data/users.json"));
    for (int r = 0; r < rounds; ++r) json.push_back(json_round(text, users + r));
    for (int r = 0; r < rounds; ++r) sequence.push_back(sequence_round(worker, users + r));
    std::printf("%8d %10zu | %9.3f %9.3f %12.3f %7.2f\n", users, text.size(), median(floor), median(json),
                median(sequence), median(sequence) / median(floor));
    std::fflush(stdout);
  }
  fs::current_path(saved_cwd);
  fs::remove_all(dir);
  return 0;
}
