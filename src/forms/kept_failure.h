// The failure of a reader that has thrown, kept so that every later call throws it again:
// a reader that failed half-way through its input holds a state that must not be read on.
#pragma once

#include <exception>
#include <utility>

namespace ruelle::forms {

// Used by one reader, on its thread; copies share the kept exception object.
class kept_failure {
 public:
  // Keeps `failure` (in a catch block, std::current_exception()) in the place of any
  // failure kept before.
  void keep(std::exception_ptr failure) noexcept { failure_ = std::move(failure); }

  // Throws the kept failure again (std::rethrow_exception: its type and all it carries);
  // returns when none is kept.
  void rethrow_if_kept() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

}  // namespace ruelle::forms
