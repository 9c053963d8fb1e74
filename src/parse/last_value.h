// The memo the request path keeps wherever one computation sees the same argument from
// call to call (the Date of one second, a file's Last-Modified, the Host of a server's
// clients, the extension of the files a site serves): the last key asked for and what it
// gave. Nothing else is remembered, so a memo never grows and never serves a value that
// another key gave: a changed file, a new second or another Host is computed afresh.
// A memo is not safe to share between threads; each thread keeps its own
// (parse::per_thread, per_thread.h) or an object of one thread holds it.
#pragma once

namespace ruelle::parse {

// `Key` must compare equal (==) to the keys asked for and be assignable from them;
// `Value` is filled in place, so a string or a buffer in it is reused from call to call.
template <class Key, class Value>
class last_value {
 public:
  // The value kept for `key`, or null when `key` is not the last key remembered.
  template <class K>
  const Value* recall(const K& key) const {
    return known_ && key_ == key ? &value_ : nullptr;
  }

  // Lets `fill(Value&)` write the value of `key` and keeps both. A fill that throws
  // leaves nothing remembered (the next call computes again).
  template <class K, class Fill>
  const Value& remember(const K& key, Fill&& fill) {
    known_ = false;
    fill(value_);
    key_ = key;
    known_ = true;
    return value_;
  }

  // The value kept for `key`, else the one fill gives (remember).
  template <class K, class Fill>
  const Value& get(const K& key, Fill&& fill) {
    if (const Value* kept = recall(key)) return *kept;
    return remember(key, fill);
  }

 private:
  Key key_{};
  Value value_{};
  bool known_ = false;
};

}  // namespace ruelle::parse
