// One client connection: its socket, the bytes read ahead of the HTTP parser, and its
// state (connection_state.h) with the deadline of its pending socket operation. The set
// of connections it belongs to (connection_set) alone changes the state and the deadline,
// through its named transitions, and enforces the deadline. Used on the event loop's
// thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "src/net/connection_state.h"

namespace ruelle::net {

// The first bytes a connection reads into, kept inside the connection: a waiting
// connection's buffer needs no allocation of its own.
struct inline_read_storage {
  static constexpr std::size_t size = 512;
  alignas(std::max_align_t) char bytes[size];
  bool taken = false;
};

// Gives a connection's read buffer its inline storage when that is free and large
// enough, and heap memory otherwise (a request that does not fit grows past it).
template <class T>
class read_allocator {
 public:
  using value_type = T;
  explicit read_allocator(inline_read_storage& storage) noexcept : storage_(&storage) {}
  template <class U>
  read_allocator(const read_allocator<U>& other) noexcept : storage_(other.storage()) {}

  T* allocate(std::size_t n) {
    if (!storage_->taken && n * sizeof(T) <= inline_read_storage::size) {
      storage_->taken = true;
      return reinterpret_cast<T*>(storage_->bytes);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (reinterpret_cast<char*>(p) == storage_->bytes) {
      storage_->taken = false;
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  inline_read_storage* storage() const noexcept { return storage_; }
  bool operator==(const read_allocator& other) const noexcept { return storage_ == other.storage_; }

 private:
  inline_read_storage* storage_;
};

using read_buffer = boost::beast::basic_flat_buffer<read_allocator<char>>;

class connection_set;

struct connection {
  using clock = std::chrono::steady_clock;

  explicit connection(boost::asio::ip::tcp::socket s)
      : socket(std::move(s)), buffer(read_allocator<char>(read_storage)) {}
  // The buffer's allocator points into the connection: it stays where it was made.
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  boost::asio::ip::tcp::socket socket;
  // The bytes read ahead of the HTTP parser. A connection that waits for its next
  // request keeps only idle_buffer_size bytes of storage (see idle_read_room), its inline
  // storage: the 512 bytes the HTTP parser's reads ask for, so that a connection going
  // from request to request keeps its storage, and enough for a usual request.
  inline_read_storage read_storage;
  read_buffer buffer;
  static constexpr std::size_t idle_buffer_size = inline_read_storage::size;
  // Once the server's grace period for stopping is over, every socket operation gets at
  // most this long.
  static constexpr std::chrono::seconds hurried_limit{1};

  connection_state state() const noexcept { return state_; }
  // True until the header of the connection's first request has arrived. A stopping
  // server answers a connection it accepted before the stop, which its client cannot know
  // of, where it may close a kept one that waits idle, which any client is ready for.
  bool fresh() const noexcept { return fresh_; }
  // When the pending socket operation must end; nullopt while none is pending (a handler
  // works): nothing to enforce.
  const std::optional<clock::time_point>& deadline() const noexcept { return deadline_; }
  reclaim_facts facts() const noexcept { return {state_, since_, body_began_, body_bytes_}; }

  // Room for the first bytes of the next request: idle_buffer_size bytes, enough for a
  // usual request; storage a larger request grew is given back first.
  // REQUIRES: the buffer holds no bytes.
  read_buffer::mutable_buffers_type idle_read_room();
  // Room for more of a header that arrives in pieces, after what the buffer holds.
  read_buffer::mutable_buffers_type header_read_room();
  // True once the buffer may hold a whole header: its blank line has arrived, or
  // `header_limit` bytes have without one (the parser then refuses it). Each call searches
  // only what arrived since the last, so a header in many pieces is searched once.
  bool header_may_be_whole(std::size_t header_limit) noexcept;
  // Turns off the delay of small segments (TCP_NODELAY), once. Needed before the first
  // answer of a connection kept for more requests: the end of an answer held back until
  // the client acknowledges what came before would stall a client waiting for it. A
  // connection that closes after its answer needs none: closing sends what is left.
  void send_promptly();
  // Closes the socket; pending operations then fail. The descriptor is free at once.
  void close();

 private:
  friend class connection_set;
  // The connection's place in its set's list of the connections in its state.
  boost::intrusive::list_member_hook<> place_;
  connection_set* set_ = nullptr;
  connection_state state_ = connection_state::waiting_first;
  clock::time_point since_;  // see reclaim_facts::since
  std::optional<clock::time_point> deadline_;
  clock::time_point body_began_;
  std::uint64_t body_bytes_ = 0;
  std::size_t header_searched_ = 0;  // bytes of the buffer searched for the header's end
  bool fresh_ = true;
  bool hurried_ = false;
  bool sends_promptly_ = false;
};

}  // namespace ruelle::net
