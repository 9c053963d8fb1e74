// What a connection is doing now, and the order in which connections give up their
// descriptor when the server runs short of them. Pure: no socket, no clock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ruelle::net {

// Each connection is in exactly one state; connection_set changes it, through its named
// transitions only, and counts the connections in each.
//   waiting_first    accepted; nothing of its first request read yet
//   idle             kept alive after an answer; nothing of its next request read yet
//   header_arriving  part of a request header read, the rest awaited
//   body_arriving    a handler (or the drain after an answer) awaits the request body
//   in_chain         the chain works on the request: no socket operation is pending
//                    (a registration inside its store sequence is here)
//   sending          the answer waits for the socket to take more
//   closing          the answer is out; the end waits for the client's own
enum class connection_state : std::uint8_t {
  waiting_first,
  idle,
  header_arriving,
  body_arriving,
  in_chain,
  sending,
  closing,
};
inline constexpr std::size_t connection_state_count = 7;

std::string_view state_name(connection_state state) noexcept;

// True for the states that wait for a request's header (its deadline is the header's).
constexpr bool awaits_header(connection_state state) noexcept {
  return state == connection_state::waiting_first || state == connection_state::idle ||
         state == connection_state::header_arriving;
}

using reclaim_clock = std::chrono::steady_clock;

// What the order of reclaiming reads of a connection.
struct reclaim_facts {
  connection_state state = connection_state::in_chain;
  // When its wait for a header began (waiting_first, idle, header_arriving), or when its
  // socket last made progress (sending, body_arriving).
  reclaim_clock::time_point since;
  // For a body: when the header arrived, and how many body bytes have come since.
  reclaim_clock::time_point body_began;
  std::uint64_t body_bytes = 0;
};

// A connection waits at least this long before its header counts as late: a client that
// sends its request at once is never closed for room on the way.
inline constexpr std::chrono::seconds late_header_after{1};
// An answer that has made no progress for this long is taken to stall.
inline constexpr std::chrono::seconds stalled_answer_after{1};
// A body counts as slow once it has arrived for a second at fewer bytes a second than
// this (a sign-up form is a few kilobytes, sent at once).
inline constexpr std::uint64_t slow_body_bytes_per_second = 1024;

// The groups of reclaiming, in order; a connection in none is never closed to make room.
enum class reclaim_group : std::uint8_t {
  idle,             // idle keep-alive connections, the longest idle first
  awaiting_header,  // a header not begun or in pieces for a second, the longest waiting first
  stalled_answer,   // an answer stalled, the longest without progress first
  slow_body,        // a body slower than the floor, the slowest first
};

// The group of a connection at `now`, or nullopt when it must keep its descriptor (in the
// chain, a registration in its store sequence, closing, an answer or a body that moves, a
// header awaited for less than a second).
std::optional<reclaim_group> reclaim_group_of(const reclaim_facts& facts, reclaim_clock::time_point now) noexcept;

// The connections to close, at most `wanted`, as indices into `candidates`, the first to
// close first: by group in the order above, then within a group as the group says.
std::vector<std::size_t> reclaim_order(std::span<const reclaim_facts> candidates, reclaim_clock::time_point now,
                                       std::size_t wanted);

}  // namespace ruelle::net
