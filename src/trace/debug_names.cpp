#include "src/trace/debug_names.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// libbacktrace ships with GCC; its header lies in GCC's own include folder, which other
// compilers do not search. The few entry points used here are declared by hand then.
#if __has_include(<backtrace.h>)
#include <backtrace.h>
#else
extern "C" {
struct backtrace_state;
using backtrace_error_callback = void (*)(void* data, const char* message, int errnum);
using backtrace_full_callback = int (*)(void* data, std::uintptr_t pc, const char* filename, int lineno,
                                        const char* function);
using backtrace_syminfo_callback = void (*)(void* data, std::uintptr_t pc, const char* symname,
                                            std::uintptr_t symval, std::uintptr_t symsize);
backtrace_state* backtrace_create_state(const char* filename, int threaded, backtrace_error_callback error,
                                        void* data);
int backtrace_pcinfo(backtrace_state* state, std::uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error, void* data);
int backtrace_syminfo(backtrace_state* state, std::uintptr_t addr, backtrace_syminfo_callback callback,
                      backtrace_error_callback error, void* data);
}
#endif

// libbacktrace would read the debug information of every loaded object, each shared
// object's separate debug file included where one is installed (the C library's alone
// holds some 20 MB once read); yet a shared object's frames are named by the object, from
// its symbol table. The link routes libbacktrace's calls of dl_iterate_phdr here
// (-Wl,--wrap=dl_iterate_phdr, which reaches only the objects linked statically into the
// program; the unwinder in libgcc_s keeps the real one), and here only the program itself
// (the object without a name) is reported, so only its own debug information is read.
// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap gives.
extern "C" int __real_dl_iterate_phdr(int (*)(dl_phdr_info*, std::size_t, void*), void*);
extern "C" int __wrap_dl_iterate_phdr(int (*callback)(dl_phdr_info*, std::size_t, void*), void* data) {
  struct forward {
    int (*callback)(dl_phdr_info*, std::size_t, void*);
    void* data;
  } program{callback, data};
  return __real_dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* to) {
        const auto& [callback, data] = *static_cast<forward*>(to);
        const bool is_program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
        return is_program ? callback(info, size, data) : 0;
      },
      &program);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace ruelle::trace {
namespace {

// The child's answer: for each address its symbol, its count of places and each place's
// file, line and function, every text ended by a NUL and every number written as text;
// then "ok" when the reader met no system error.

void put(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

// What one call of the reader fills in; libbacktrace hands the same pointer to the
// callback and to the error callback.
struct lookup {
  debug_name name;
  bool failed = false;  // the reader met a system error
};

void note_error(void* data, const char*, int errnum) {
  if (errnum > 0) static_cast<lookup*>(data)->failed = true;
}

int add_place(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  if (file != nullptr || function != nullptr) {
    static_cast<lookup*>(data)->name.places.push_back(
        {file != nullptr ? file : "", line, function != nullptr ? function : ""});
  }
  return 0;  // go on: inlined calls come first, the function they sit in last
}

void take_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  if (name != nullptr) static_cast<lookup*>(data)->name.symbol = name;
}

// In the child: reads the names and writes the answer to `out`. Never returns.
[[noreturn]] void answer_from_child(std::span<const std::uintptr_t> pcs, int out) {
  lookup created;
  // A null file name makes libbacktrace read the running executable.
  backtrace_state* state = backtrace_create_state(nullptr, 0, note_error, &created);
  bool failed = state == nullptr || created.failed;
  std::string answer;
  for (const std::uintptr_t pc : pcs) {
    lookup one;
    if (state != nullptr) {
      backtrace_syminfo(state, pc, take_symbol, note_error, &one);
      backtrace_pcinfo(state, pc, add_place, note_error, &one);
    }
    failed = failed || one.failed;
    put(answer, one.name.symbol);
    put(answer, std::to_string(one.name.places.size()));
    for (const source_place& place : one.name.places) {
      put(answer, place.file);
      put(answer, std::to_string(place.line));
      put(answer, place.function);
    }
  }
  if (!failed) put(answer, "ok");
  for (std::size_t sent = 0; sent < answer.size();) {
    const ssize_t n = ::write(out, answer.data() + sent, answer.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    sent += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

// Reads the child's answer; nullopt when it is cut short or malformed.
class answer_reader {
 public:
  explicit answer_reader(std::string_view text) : rest_(text) {}

  std::optional<std::string> text() {
    const auto end = rest_.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(rest_.substr(0, end));
    rest_.remove_prefix(end + 1);
    return value;
  }
  std::optional<int> number() {
    const std::optional<std::string> digits = text();
    if (!digits || digits->empty() || digits->size() > 9 ||
        digits->find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoi(*digits);
  }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<std::vector<debug_name>> parse_answer(std::string_view text, std::size_t count) {
  answer_reader in(text);
  std::vector<debug_name> names(count);
  for (debug_name& name : names) {
    std::optional<std::string> symbol = in.text();
    const std::optional<int> places = in.number();
    if (!symbol || !places) return std::nullopt;
    name.symbol = std::move(*symbol);
    for (int i = 0; i < *places; ++i) {
      std::optional<std::string> file = in.text();
      const std::optional<int> line = in.number();
      std::optional<std::string> function = in.text();
      if (!file || !line || !function) return std::nullopt;
      name.places.push_back({std::move(*file), *line, std::move(*function)});
    }
  }
  if (in.text() != "ok" || !in.at_end()) return std::nullopt;
  return names;
}

}  // namespace

std::optional<std::vector<debug_name>> read_debug_names(std::span<const std::uintptr_t> pcs) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  // The child is born with every signal blocked and dies with them so: a signal sent to
  // the whole process group (Ctrl-C) must reach the server once, through its own handler.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    answer_from_child(pcs, ends[1]);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  std::string answer;
  if (child > 0) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(ends[0]);
  if (child < 0) return std::nullopt;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return parse_answer(answer, pcs.size());
}

}  // namespace ruelle::trace
