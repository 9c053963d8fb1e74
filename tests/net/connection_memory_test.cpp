#include "src/net/connection.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "src/net/kept_block_allocator.h"

// This program's operator new and delete count the heap bytes in use and the calls, so
// that the tests below measure what a connection asks of the heap, however its
// allocators get their memory. Each block carries its size in front of it.
namespace {

std::atomic<std::size_t> heap_bytes{0};
std::atomic<std::size_t> heap_calls{0};
constexpr std::size_t block_header = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) {
  void* block = std::malloc(n + block_header);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = n;
  heap_bytes += n;
  ++heap_calls;
  return static_cast<char*>(block) + block_header;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - block_header;
  heap_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace ruelle::net {
namespace {

namespace asio = boost::asio;

// What an idle connection costs is its own object and no more: a connection waiting for
// its next request reads into storage inside it, however large the request before was.
// The whole cost of an idle connection (object, socket, session) is measured by
// bench/idle_connections.py.
TEST(idle_connection, reads_into_no_heap_memory_even_after_a_large_request) {
  asio::io_context io;
  connection conn{asio::ip::tcp::socket(io)};
  const std::string first(300, 'a');
  const std::size_t idle = heap_bytes;

  auto room = conn.idle_read_room();
  ASSERT_EQ(room.size(), connection::idle_buffer_size);
  std::memcpy(room.data(), first.data(), first.size());
  conn.buffer.commit(first.size());
  EXPECT_EQ(heap_bytes, idle) << "a usual request takes no heap memory";

  // A request that outgrows the room moves to the heap with the bytes read so far.
  auto more = conn.buffer.prepare(4096);
  std::memset(more.data(), 'b', 4096);
  conn.buffer.commit(4096);
  EXPECT_GT(heap_bytes, idle);
  const auto data = conn.buffer.data();
  EXPECT_EQ(std::string(static_cast<const char*>(data.data()), data.size()), first + std::string(4096, 'b'));

  // Once answered, the connection waits in its own storage again.
  conn.buffer.consume(conn.buffer.size());
  room = conn.idle_read_room();
  EXPECT_EQ(room.size(), connection::idle_buffer_size);
  EXPECT_EQ(heap_bytes, idle);
  EXPECT_EQ(conn.buffer.capacity(), connection::idle_buffer_size);
}

// The inline storage serves one block at a time: while it is in use, or for a block
// larger than it, the heap serves.
TEST(read_allocator, the_heap_serves_while_the_inline_storage_is_in_use) {
  inline_read_storage storage;
  read_allocator<char> alloc(storage);
  const std::size_t before = heap_bytes;
  char* a = alloc.allocate(inline_read_storage::size);
  EXPECT_EQ(heap_bytes - before, 0u);
  char* b = alloc.allocate(16);
  EXPECT_EQ(heap_bytes - before, 16u);
  alloc.deallocate(a, inline_read_storage::size);
  char* c = alloc.allocate(64);
  EXPECT_EQ(heap_bytes - before, 16u);
  alloc.deallocate(b, 16);
  char* d = alloc.allocate(inline_read_storage::size + 1);
  EXPECT_EQ(heap_bytes - before, inline_read_storage::size + 1);
  alloc.deallocate(d, inline_read_storage::size + 1);
  alloc.deallocate(c, 64);
  EXPECT_EQ(heap_bytes, before);
  EXPECT_FALSE(storage.taken);
}

// Connections made and freed one after another on a thread ask the heap only for the
// first; several objects at once always come from the heap and go back to it.
TEST(kept_block_allocator, objects_made_and_freed_in_turn_ask_the_heap_once) {
  struct object {
    char bytes[200];
  };
  kept_block_allocator<object> alloc;
  alloc.deallocate(alloc.allocate(1), 1);  // the thread's shelf, and one block kept on it
  const std::size_t calls = heap_calls;
  const std::size_t bytes = heap_bytes;
  for (int i = 0; i < 100; ++i) alloc.deallocate(alloc.allocate(1), 1);
  EXPECT_EQ(heap_calls, calls);
  object* array = alloc.allocate(3);
  EXPECT_EQ(heap_calls, calls + 1);
  EXPECT_EQ(heap_bytes - bytes, 3 * sizeof(object));
  alloc.deallocate(array, 3);
  EXPECT_EQ(heap_bytes, bytes);
}

}  // namespace
}  // namespace ruelle::net
