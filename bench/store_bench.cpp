// Measures the user store: for stores of 0, 1,000 and 10,000 users, the time of one plain
// read + parse + serialise + write + fsync of the store, and the time of one registration's
// store sequence through the store worker (from the call to the caller's resumption).
//
//   store_bench [directory] [rounds]
//
// The stores are made in a fresh folder under `directory` (default: the system's temporary
// folder), which should lie on the file system the server will use. Prints medians.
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
#include "src/parse/text_codec.h"
#include "src/store/json_document.h"
#include "src/store/store_file.h"
#include "src/store/store_worker.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace ruelle;
using clock_type = std::chrono::steady_clock;

User bench_user(int i) {
  const std::string n = std::to_string(i);
  return User::fromUnhashedJson({{"username", "user" + n},
                                 {"useremail", "user" + n + "@exemple.fr"},
                                 {"userpwd", "mot de passe " + n},
                                 {"firstname", "Pr\xC3\xA9nom" + n},
                                 {"lastname", "Nom" + n},
                                 {"birthdate", "1990-01-01"}});
}

std::string store_of(int users) {
  store::json_document document;
  for (int i = 0; i < users; ++i) {
    const User user = bench_user(i);
    const auto record = document.add_node(store::json_kind::object);
    for (auto& [key, value] : user.toJson()) {
      document.append_member(record, key, document.add_node(store::json_kind::string, value));
    }
    document.append_member(document.root(), user.username, record);
  }
  return store::write_json(document);
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void write_in_place(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throw std::runtime_error("cannot sync " + path);
  ::close(fd);
}

struct plain_times {
  double total = 0, read = 0, parse = 0, serialise = 0, write_sync = 0;
};

// One plain round over the store: read, UTF-8 check, parse, serialise, write in place, fsync.
plain_times plain_round(const std::string& path) {
  plain_times t;
  const auto start = clock_type::now();
  auto step = clock_type::now();
  const std::string bytes = store::read_whole_file(path);
  t.read = ms_since(step);
  step = clock_type::now();
  if (find_invalid_utf8(bytes) != std::string::npos) throw std::runtime_error("not UTF-8");
  const store::json_document document = store::parse_json(bytes);
  t.parse = ms_since(step);
  step = clock_type::now();
  const std::string text = store::write_json(document);
  t.serialise = ms_since(step);
  step = clock_type::now();
  write_in_place(path, text);
  t.write_sync = ms_since(step);
  t.total = ms_since(start);
  return t;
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
                   if (outcome != store::store_outcome::added) throw std::runtime_error("not added");
                 });
  io.run();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  const fs::path dir = base / ("ruelle-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir);

  std::printf("%8s %10s | %10s %8s %8s %8s %10s | %12s %7s\n", "users", "bytes", "plain ms", "read",
              "parse", "write", "write+sync", "sequence ms", "ratio");
  store::store_worker worker;
  for (const int users : {0, 1000, 10000}) {
    const std::string text = store_of(users);
    std::ofstream("data/users.json", std::ios::binary | std::ios::trunc) << text;
    std::vector<double> total, read, parse, serialise, write_sync, sequence;
    for (int r = 0; r < rounds; ++r) {
      const plain_times t = plain_round("data/users.json");
      total.push_back(t.total);
      read.push_back(t.read);
      parse.push_back(t.parse);
      serialise.push_back(t.serialise);
      write_sync.push_back(t.write_sync);
    }
    for (int r = 0; r < rounds; ++r) sequence.push_back(sequence_round(worker, users + r));
    std::printf("%8d %10zu | %10.3f %8.3f %8.3f %8.3f %10.3f | %12.3f %7.2f\n", users, text.size(),
                median(total), median(read), median(parse), median(serialise), median(write_sync),
                median(sequence), median(sequence) / median(total));
  }
  fs::current_path(saved_cwd);
  fs::remove_all(dir);
  return 0;
}
