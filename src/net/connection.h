// One client connection: its socket, the bytes read ahead of the HTTP parser, and the
// deadline of its pending socket operation, which the set of connections it belongs to
// enforces. The connection and its deadline_scope are used on the event loop's thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace ruelle::http {

// What enforces the deadlines of its connections (the connection_set), and the clock they
// are counted on: a connection asks it for each deadline it sets, so that it can wake in
// time to close it.
class deadline_keeper {
 public:
  // The deadline `limit` from now on the keeper's clock, which the keeper is to enforce.
  virtual std::chrono::steady_clock::time_point watch(std::chrono::steady_clock::duration limit) = 0;

 protected:
  ~deadline_keeper() = default;
};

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

// A deadline of nullopt means that no socket operation is pending (a handler is working):
// nothing to enforce.
struct connection {
  using clock = std::chrono::steady_clock;

  explicit connection(boost::asio::ip::tcp::socket s)
      : socket(std::move(s)), buffer(read_allocator<char>(read_storage)) {}
  // The buffer's allocator points into the connection: it stays where it was made.
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  boost::asio::ip::tcp::socket socket;
  std::optional<clock::time_point> deadline;
  // The bytes read ahead of the HTTP parser. A connection that waits for its next
  // request keeps only idle_buffer_size bytes of storage (see idle_read_room), its inline
  // storage: the 512 bytes the HTTP parser's reads ask for, so that a connection going
  // from request to request keeps its storage, and enough for a usual request.
  inline_read_storage read_storage;
  read_buffer buffer;
  static constexpr std::size_t idle_buffer_size = inline_read_storage::size;
  // The connection's place among the server's live connections, and that set (see
  // connection_set), which closes the connection once its deadline has passed.
  boost::intrusive::list_member_hook<> place;
  deadline_keeper* set = nullptr;
  // True while the connection waits for the next request: a stopping server closes it,
  // unless it is still to have its first (`fresh`), which it is answered then.
  bool waiting_for_request = false;
  // True until the header of the connection's first request has arrived. A stopping
  // server answers a connection it accepted before the stop, which its client cannot know
  // of, where it may close a kept one that waits idle, which any client is ready for.
  bool fresh = true;
  // Once the server's grace period for stopping is over, every socket operation gets at
  // most this long.
  bool hurried = false;
  static constexpr std::chrono::seconds hurried_limit{1};
  bool sends_promptly = false;  // see send_promptly

  // Sets the deadline `limit` from now on the set's clock (at most hurried_limit once
  // hurried); the set closes the connection when the deadline passes with the deadline
  // still set. REQUIRES: the connection is in a set.
  void arm(clock::duration limit);
  // The wait for a request's header: its deadline is set `header_timeout` from the first
  // call, and runs on through later calls (a wait for the first bytes without the
  // session, then the header's read) until header_arrived() clears it. Meanwhile
  // waiting_for_request is true. REQUIRES: the connection is in a set.
  void await_header(clock::duration header_timeout);
  void header_arrived();
  // Room for the first bytes of the next request: idle_buffer_size bytes, enough for a
  // usual request; storage a larger request grew is given back first.
  // REQUIRES: the buffer holds no bytes.
  read_buffer::mutable_buffers_type idle_read_room();
  // Turns off the delay of small segments (TCP_NODELAY), once. Needed before the first
  // answer of a connection kept for more requests: the end of an answer held back until
  // the client acknowledges what came before would stall a client waiting for it. A
  // connection that closes after its answer needs none: closing sends what is left.
  void send_promptly();
  // Closes the socket; pending operations then fail.
  void close();
};

// One socket step under a deadline: the connection's deadline is set `limit` from now
// (connection::arm) for the scope's life, and cleared when it ends, however it ends.
class deadline_scope {
 public:
  deadline_scope(connection& conn, connection::clock::duration limit) : conn_(conn) { conn_.arm(limit); }
  ~deadline_scope() { conn_.deadline.reset(); }
  deadline_scope(const deadline_scope&) = delete;
  deadline_scope& operator=(const deadline_scope&) = delete;

 private:
  connection& conn_;
};

}  // namespace ruelle::http
