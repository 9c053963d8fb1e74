// One stream of the console, on the event loop's side: the batch that whole entries are
// appended to until it is handed to the console's writer thread, and the bound on what
// that writer may hold unwritten. No thread, no lock and no system call here (console.cpp
// takes its lock around hand_over), so the rules can be tested as they stand:
//
//   - An entry is kept when it fits in the room left: the bound less what the writer held
//     unwritten at the last hand-over, less what the batch holds since. Otherwise it is
//     lost, whole, and counted; from then on every entry is lost and counted, even one
//     that would fit, until the writer has written everything it held (the console took
//     output again). So the entries kept are those before the gap, in order.
//   - The hand-over that finds the writer holding nothing while entries are lost ends the
//     gap: it appends the lost note (console_format.h) to the batch, after the entries
//     kept before the gap, and entries are kept again.
//
// The room is worked out at each hand-over, so it is stale by at most one batch: a writer
// that has caught up since is seen at the next hand-over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/console/console_format.h"

namespace ruelle::console {

class console_outbox {
 public:
  // `limit`: the most bytes of this stream that the batch and the writer may hold together.
  console_outbox(console_stream stream, std::size_t limit) : stream_(stream), limit_(limit), room_(limit) {}

  // Appends the entry that write(batch) appends, if it is kept; returns whether it was.
  // An entry lost while others are being lost is not even written out.
  template <class Write>
  bool add(Write&& write) {
    if (lost_ > 0) {
      ++lost_;
      return false;
    }
    const std::size_t mark = batch_.size();
    write(batch_);
    const std::size_t length = batch_.size() - mark;
    if (length <= room_) {
      room_ -= length;
      return true;
    }
    batch_.resize(mark);
    lost_ = 1;
    return false;
  }

  // Hands the batch to the writer: appended to `pending`, what the writer has yet to take,
  // while it is still writing `writing` bytes it took before. Ends a gap whose entries the
  // writer has all written (pending and writing both empty) with the lost note, timed by
  // now(). Returns whether any bytes were handed.
  template <class Now>
  bool hand_over(std::string& pending, std::size_t writing, Now&& now) {
    if (lost_ > 0 && pending.empty() && writing == 0) {
      append_lost_note(batch_, now(), lost_, stream_);
      lost_ = 0;
    }
    const bool any = !batch_.empty();
    if (pending.empty()) {
      pending.swap(batch_);  // no copy; the batch goes on in the buffer pending had
    } else {
      pending += batch_;
    }
    batch_.clear();
    const std::size_t held = pending.size() + writing;
    room_ = held < limit_ ? limit_ - held : 0;
    return any;
  }

  // Bytes waiting in the batch.
  std::size_t size() const { return batch_.size(); }
  // Entries lost since the gap began (0: no gap).
  std::uint64_t lost() const { return lost_; }

 private:
  console_stream stream_;
  std::size_t limit_;
  std::size_t room_;
  std::uint64_t lost_ = 0;
  std::string batch_;
};

}  // namespace ruelle::console
