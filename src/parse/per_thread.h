// The one place where the program keeps state per thread. Everything kept this way is
// either a memo (last_value.h) or room a thread reuses from one request to the next (the
// head being written, the freed blocks of connections, the parked sessions), and each
// header whose functions rely on it says so. The event loop runs on one thread, so its
// state is in effect the loop's; the store worker and the console's writer get their own
// and never see the loop's.
#pragma once

namespace ruelle::parse {

// The calling thread's `T`, made at the thread's first call and destroyed when the thread
// ends. `T` must be a type declared for this one use (a struct deriving from the memo it
// is, for example), so that two users never share one state by accident.
template <class T>
T& per_thread() {
  thread_local T state;
  return state;
}

}  // namespace ruelle::parse
