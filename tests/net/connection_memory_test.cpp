#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/net/connection.h"
#include "src/net/kept_block_allocator.h"

namespace ruelle::http {
namespace {

namespace asio = boost::asio;

bool is_inline(const connection& conn, const void* p) {
  const char* at = static_cast<const char*>(p);
  return at >= conn.read_storage.bytes && at < conn.read_storage.bytes + inline_read_storage::size;
}

// A waiting connection reads into its own storage; a request that outgrows it moves to
// the heap with its bytes, and the next wait is back in the connection's storage.
TEST(connection_read_buffer, idle_room_is_inline_and_a_large_request_grows_past_it) {
  asio::io_context io;
  connection conn{asio::ip::tcp::socket(io)};

  auto room = conn.idle_read_room();
  ASSERT_EQ(room.size(), connection::idle_buffer_size);
  EXPECT_TRUE(is_inline(conn, room.data()));
  const std::string first(300, 'a');
  std::memcpy(room.data(), first.data(), first.size());
  conn.buffer.commit(first.size());

  auto more = conn.buffer.prepare(4096);
  EXPECT_FALSE(is_inline(conn, more.data()));
  std::memset(more.data(), 'b', 4096);
  conn.buffer.commit(4096);
  const auto data = conn.buffer.data();
  const std::string read(static_cast<const char*>(data.data()), data.size());
  EXPECT_EQ(read, first + std::string(4096, 'b'));

  conn.buffer.consume(conn.buffer.size());
  room = conn.idle_read_room();
  EXPECT_TRUE(is_inline(conn, room.data()));
  EXPECT_EQ(conn.buffer.capacity(), connection::idle_buffer_size);
}

// Two buffers cannot share one connection's storage: while it is taken, the heap serves.
TEST(connection_read_buffer, inline_storage_serves_one_block_at_a_time) {
  inline_read_storage storage;
  read_allocator<char> alloc(storage);
  char* a = alloc.allocate(inline_read_storage::size);
  char* b = alloc.allocate(16);
  EXPECT_EQ(a, storage.bytes);
  EXPECT_NE(b, storage.bytes);
  alloc.deallocate(a, inline_read_storage::size);
  char* c = alloc.allocate(64);
  EXPECT_EQ(c, storage.bytes);
  alloc.deallocate(b, 16);
  alloc.deallocate(c, 64);
  EXPECT_FALSE(storage.taken);
}

TEST(kept_block_allocator, a_freed_block_is_handed_out_again) {
  struct object {
    char bytes[200];
  };
  kept_block_allocator<object> alloc;
  object* first = alloc.allocate(1);
  alloc.deallocate(first, 1);
  object* again = alloc.allocate(1);
  EXPECT_EQ(again, first);
  object* array = alloc.allocate(3);  // several objects: from the heap, never kept
  alloc.deallocate(array, 3);
  object* next = alloc.allocate(1);
  EXPECT_NE(next, array);
  alloc.deallocate(next, 1);
  alloc.deallocate(again, 1);
}

}  // namespace
}  // namespace ruelle::http
