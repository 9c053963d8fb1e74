// The throw hook: this file defines the runtime's entry points for throwing and for
// freeing exception objects, `__cxa_throw` and `__cxa_free_exception`. Ours take
// precedence over libstdc++'s (the executable comes first in symbol lookup) and over the
// sanitizer runtime's weak ones; each records in or clears from the trace table
// (stack_capture.h), then hands on to the next definition in the lookup order.
//
// The library is static: a program takes this file in because its own code throws (every
// throw expression calls __cxa_throw), as every program that reports failures does.
//
// Under AddressSanitizer, whose runtime also defines `__cxa_throw`, ours runs first,
// tells the sanitizer that the stack is being unwound (what its own hook does), and
// then hands on.

// No <cxxabi.h> here: it declares __cxa_throw with a type_info parameter, while the
// compiler's own declaration (used by sanitizer builds) takes void*; void* fits both.
#include <dlfcn.h>

#include <cstdlib>

#include "src/trace/stack_capture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUELLE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RUELLE_ASAN 1
#endif

#if defined(RUELLE_ASAN)
extern "C" void __asan_handle_no_return(void);
#endif

namespace ruelle::trace {
namespace {

template <class function>
function next_definition(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();  // no C++ runtime to hand on to: nothing sound to do
  return reinterpret_cast<function>(found);
}

}  // namespace
}  // namespace ruelle::trace

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the C++ runtime's own entry, taken over here.
[[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using throw_function = void (*)(void*, void*, void (*)(void*));
  static const throw_function next = ruelle::trace::next_definition<throw_function>("__cxa_throw");
  ruelle::trace::record_throw(object);
#if defined(RUELLE_ASAN)
  // What the sanitizer's own __cxa_throw does, which ours may replace: the frames about
  // to be unwound must not stay poisoned.
  __asan_handle_no_return();
#endif
  next(object, type, destroy);
  __builtin_unreachable();
}

void __cxa_free_exception(void* object) noexcept {
  using free_function = void (*)(void*);
  static const free_function next = ruelle::trace::next_definition<free_function>("__cxa_free_exception");
  ruelle::trace::forget_trace(object);
  next(object);
}

}  // extern "C"
