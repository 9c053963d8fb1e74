/*
 * Checks which connections may be closed to free descriptors, and in what order. Each candidate is
 * described by ages, which are turned into time points before a fixed `now`, so no test sleeps or
 * reads a clock and the limits can be met exactly. The order tests compare names in a string; the
 * group test looks at one connection at a time.
 */
#include "src/net/connection_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruelle::net {
namespace {

using namespace std::chrono_literals;
using state = connection_state;

// An hour past the clock's epoch, so that the oldest candidates, aged 1h, land on the epoch and
// not before it.
const reclaim_clock::time_point now{1h};

// One candidate: its state, how long ago `since` was, and for a body, how long it has
// arrived and how many bytes came.
struct candidate {
  const char* name;
  state in;
  reclaim_clock::duration ago = 0s;
  reclaim_clock::duration body_for = 0s;
  std::uint64_t body_bytes = 0;
};

// The fields are filled by position: state, `since`, start of the body, bytes. Both ages count
// back from `now`.
reclaim_facts facts_of(const candidate& c) { return {c.in, now - c.ago, now - c.body_for, c.body_bytes}; }

std::string order_of(const std::vector<candidate>& candidates, std::size_t wanted) {
  std::vector<reclaim_facts> facts;
  for (const candidate& c : candidates) facts.push_back(facts_of(c));
  std::string out;
  // The result holds indexes into `facts`, which serve for `candidates` too because both are in
  // the same order.
  for (const std::size_t i : reclaim_order(facts, now, wanted))
    out += std::string(out.empty() ? "" : " ") + candidates[i].name;
  return out;
}

TEST(reclaim_order, groups_in_order_then_the_longest_waiting_first) {
  // "pieces" goes before "first" because the two header states form one group, where 8s beats 3s.
  // The slow bodies share the same `since`, yet the one with 10 bytes in 20s goes before the one
  // with 200 in 10s.
  const std::vector<candidate> all = {
      {"chain", state::in_chain, 50s},
      {"closing", state::closing, 50s},
      {"moving-answer", state::sending, 500ms},
      {"stalled-answer", state::sending, 5s},
      {"stalled-longer", state::sending, 20s},
      {"fast-body", state::body_arriving, 0s, 10s, 100'000},
      {"slow-body", state::body_arriving, 1s, 10s, 200},
      {"slower-body", state::body_arriving, 1s, 20s, 10},
      {"young-body", state::body_arriving, 0s, 500ms, 0},
      {"first", state::waiting_first, 3s},
      {"pieces", state::header_arriving, 8s},
      {"idle", state::idle, 1s},
      {"idle-longer", state::idle, 9s},
  };
  EXPECT_EQ(order_of(all, 100),
            "idle-longer idle pieces first stalled-longer stalled-answer slower-body slow-body");
  // `wanted` is an upper limit: 3 cuts the list short, while 100 above yields just the eight that
  // qualify.
  EXPECT_EQ(order_of(all, 3), "idle-longer idle pieces");
  EXPECT_EQ(order_of(all, 0), "");
}

// Age alone frees nothing in the chain or closing, even after an hour. The others sit just inside
// their limits: a body at exactly the floor rate is not slow, and one in its first second is not
// judged yet.
TEST(reclaim_order, never_a_connection_that_must_keep_its_descriptor) {
  const std::vector<candidate> keep = {
      {"chain", state::in_chain, 1h},
      {"closing", state::closing, 1h},
      {"answer-moved-just-now", state::sending, 999ms},
      {"just-accepted", state::waiting_first, 999ms},
      {"header-begun-just-now", state::header_arriving, 999ms},
      {"body-at-the-floor", state::body_arriving, 0s, 10s, 10 * slow_body_bytes_per_second},
      {"body-in-its-first-second", state::body_arriving, 0s, 999ms, 0},
  };
  EXPECT_EQ(order_of(keep, 10), "");
}

TEST(reclaim_group, each_state) {
  // The limits are inclusive for headers and answers: an age equal to the limit is enough. A body
  // over 2s is slow one byte below twice the rate, and not at twice the rate.
  const struct {
    candidate c;
    std::optional<reclaim_group> want;
  } rows[] = {
      {{"", state::idle}, reclaim_group::idle},
      {{"", state::waiting_first, late_header_after}, reclaim_group::awaiting_header},
      {{"", state::header_arriving, late_header_after}, reclaim_group::awaiting_header},
      {{"", state::sending, stalled_answer_after}, reclaim_group::stalled_answer},
      {{"", state::body_arriving, 0s, 2s, 2 * slow_body_bytes_per_second - 1}, reclaim_group::slow_body},
      {{"", state::body_arriving, 0s, 2s, 2 * slow_body_bytes_per_second}, std::nullopt},
      {{"", state::in_chain, 1h}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(reclaim_group_of(facts_of(row.c), now), row.want) << state_name(row.c.in);
  }
}

}  // namespace
}  // namespace ruelle::net
