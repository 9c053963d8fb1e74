/*
 * Decides which connections may be closed to free descriptors, and in what order. Each candidate
 * is put in a group by its state and by its waiting time or body rate at `now`; one without a
 * group is left out. The others are ranked by group, then by a key within the group, and the
 * indices of the first few are returned. Nothing is kept between calls.
 */
#include "src/net/connection_state.h"

#include <algorithm>
#include <tuple>

namespace ruelle::net {

std::string_view state_name(connection_state state) noexcept {
  // Indexed by the enum's value, so the order here must follow connection_state. A name left out
  // would compile and read as an empty text.
  static constexpr std::string_view names[connection_state_count] = {"waiting for its first request",
                                                                     "idle",
                                                                     "header arriving",
                                                                     "body arriving",
                                                                     "in the chain",
                                                                     "sending",
                                                                     "closing"};
  return names[static_cast<std::size_t>(state)];
}

namespace {

bool is_slow_body(const reclaim_facts& facts, reclaim_clock::time_point now) noexcept {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - facts.body_began);
  // Also keeps a negative span from turning into a huge unsigned count below.
  if (elapsed < std::chrono::seconds(1)) return false;
  // bytes / seconds < floor, without dividing: bytes * 1000 < floor * milliseconds.
  return facts.body_bytes * 1000 < slow_body_bytes_per_second * static_cast<std::uint64_t>(elapsed.count());
}

}  // namespace

std::optional<reclaim_group> reclaim_group_of(const reclaim_facts& facts, reclaim_clock::time_point now) noexcept {
  switch (facts.state) {
    case connection_state::idle:
      // No minimum wait here: an idle connection can be taken at once.
      return reclaim_group::idle;
    case connection_state::waiting_first:
    case connection_state::header_arriving:
      if (now - facts.since >= late_header_after) return reclaim_group::awaiting_header;
      return std::nullopt;
    case connection_state::sending:
      if (now - facts.since >= stalled_answer_after) return reclaim_group::stalled_answer;
      return std::nullopt;
    case connection_state::body_arriving:
      if (is_slow_body(facts, now)) return reclaim_group::slow_body;
      return std::nullopt;
    case connection_state::in_chain:
    case connection_state::closing:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::size_t> reclaim_order(std::span<const reclaim_facts> candidates, reclaim_clock::time_point now,
                                       std::size_t wanted) {
  // (group, then the group's own key: a time, earliest first; for a slow body its rate,
  // compared as bytes per elapsed time, slowest first), and the candidate's index.
  struct ranked {
    reclaim_group group;
    reclaim_clock::time_point since;
    double rate;
    std::size_t index;
  };
  std::vector<ranked> ranks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const reclaim_facts& facts = candidates[i];
    const std::optional<reclaim_group> group = reclaim_group_of(facts, now);
    if (!group) continue;
    double rate = 0;
    if (*group == reclaim_group::slow_body) {
      // The group guarantees at least one second elapsed, so the divisor is never zero.
      rate = static_cast<double>(facts.body_bytes) / std::chrono::duration<double>(now - facts.body_began).count();
    }
    // A slow body gets the same blank time as the others of its group; its last progress would
    // otherwise be compared before its rate.
    ranks.push_back(
        {*group, *group == reclaim_group::slow_body ? reclaim_clock::time_point{} : facts.since, rate, i});
  }
  const auto before = [](const ranked& a, const ranked& b) {
    // The index settles ties, since partial_sort does not keep equal elements in their original
    // order.
    return std::tie(a.group, a.since, a.rate, a.index) < std::tie(b.group, b.since, b.rate, b.index);
  };
  // Keeps the sort's middle iterator within the vector when fewer qualify than are wanted.
  const std::size_t take = std::min(wanted, ranks.size());
  std::partial_sort(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(take), ranks.end(), before);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < take; ++i) order.push_back(ranks[i].index);
  return order;
}

}  // namespace ruelle::net
