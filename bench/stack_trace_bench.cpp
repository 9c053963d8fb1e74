// Cost of the failure path: raising and catching a failure (which records its stack),
// adding a resumed segment, and drawing its stack block with a cold or warm symbol cache.
//
//   stack_trace_bench [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "src/trace/failure_trace.h"
#include "src/trace/stack_symbols.h"

namespace {

using ruelle::trace::stack_block_of;

// Throws from `depth` calls down, so the trace looks like a handler's (20-40 frames).
[[gnu::noinline]] void fail_at_depth(int depth) {
  if (depth == 0) throw std::runtime_error("bench failure");
  fail_at_depth(depth - 1);
  asm volatile("");  // keeps the recursion a real call, not a loop
}

[[gnu::noinline]] std::exception_ptr raise(int depth) {
  try {
    fail_at_depth(depth);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Resident memory of the process in kB, from /proc/self/status.
long resident_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

template <class step>
double nanoseconds_per_run(int iterations, step&& run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) run();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / iterations;
}

void report(const char* what, double ns) { std::printf("%-52s %12.0f ns\n", what, ns); }

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
  constexpr int depth = 20;
  std::size_t sink = 0;

  // The very first block reads the debug information of the program.
  const long resident_before = resident_kb();
  const auto first_start = std::chrono::steady_clock::now();
  sink += stack_block_of(raise(depth)).size();
  report("first block ever (reads debug information)",
         std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - first_start).count());
  std::printf("%-52s %12ld kB\n", "resident memory added by the debug information",
              resident_kb() - resident_before);

  report("throw + catch (stack recorded)",
         nanoseconds_per_run(iterations, [&] { sink += raise(depth) != nullptr; }));
  const auto held = raise(depth);
  report("note_async_resume alone (records one stack)",
         nanoseconds_per_run(iterations, [&] { ruelle::trace::note_async_resume(held); }));
  report("throw + catch + stack_block_of, warm cache",
         nanoseconds_per_run(iterations, [&] { sink += stack_block_of(raise(depth)).size(); }));
  report("throw + catch + stack_block_of, cold cache", nanoseconds_per_run(iterations / 10 + 1, [&] {
           ruelle::trace::clear_symbol_cache();
           sink += stack_block_of(raise(depth)).size();
         }));
  std::printf("%-52s %12ld kB\n", "resident memory at the end", resident_kb());
  std::printf("(depth %d, %d iterations, checksum %zu)\n", depth, iterations, sink);
  return 0;
}
