#include "src/net/response_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <string>
#include <thread>
#include <vector>

#include "src/net/connection_set.h"
#include "tests/support/scratch_dir.h"

namespace ruelle::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A small file's body goes out in the same write as its head; a larger one by sendfile.
// Answers written one after the other while the client reads nothing fill the socket, so
// that what each leaves is kept while the next answers are written (they share the head's
// buffer): every byte must still arrive, in order, whatever the size.
TEST(response_writer, file_bodies_of_every_size_arrive_whole_and_in_order_through_a_full_socket) {
  test_support::scratch_dir dir;
  const std::vector<std::size_t> sizes = {0, 1, 2048, 4095, 4096, 4097, 16384, 300'000, 2048, 1};
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string content(sizes[i], '\0');
    for (std::size_t b = 0; b < content.size(); ++b) content[b] = static_cast<char>('a' + (i + b) % 26);
    test_support::write_file(dir / ("f" + std::to_string(i)), content);
    contents.push_back(std::move(content));
  }

  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  connection_set connections;
  auto conn = std::make_shared<connection>(acceptor.accept());
  connections.add(*conn);
  conn->socket.non_blocking(true);
  console::console out;
  bool all_sent = true;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        response_writer writer(*conn, std::chrono::seconds(20), out);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          const std::string path = (dir / ("f" + std::to_string(i))).string();
          http::response res(
              200, {{"content-type", "application/octet-stream"}, {"content-length", std::to_string(sizes[i])}},
              http::file_body{path, 0, sizes[i], http::file_handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC))});
          all_sent = co_await writer.write(res, {11, true, false}) && all_sent;
        }
        conn->close();
        connections.remove(*conn);
      },
      asio::detached);
  std::thread server([&] { io.run(); });
  // The client reads only once the server has had time to fill the socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string got;
  boost::system::error_code ec;
  asio::read(client, asio::dynamic_buffer(got), ec);
  server.join();
  EXPECT_TRUE(all_sent);

  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t head_end = got.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos) << "answer " << i;
    const std::string head = got.substr(at, head_end - at);
    EXPECT_NE(head.find("content-length: " + std::to_string(sizes[i])), std::string::npos) << head;
    at = head_end + 4;
    EXPECT_EQ(got.substr(at, sizes[i]), contents[i]) << "answer " << i << ", " << sizes[i] << " bytes";
    at += sizes[i];
  }
  EXPECT_EQ(at, got.size());
}

// A writer that waits on a full socket keeps what it has not sent: the head and the small
// file read with it sit in a room every writer of the thread shares, and another
// connection's answer, written meanwhile, must not change a byte of the first one's.
TEST(response_writer, an_answer_left_by_a_full_socket_survives_the_next_writer_of_the_thread) {
  test_support::scratch_dir dir;
  const std::string first_body(4096, 'A'), second_body(4096, 'B');
  test_support::write_file(dir / "a", first_body);
  test_support::write_file(dir / "b", second_body);

  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  connection_set connections;
  tcp::socket waiting_client(io), reading_client(io);
  waiting_client.connect(acceptor.local_endpoint());
  auto waiting = std::make_shared<connection>(acceptor.accept());
  reading_client.connect(acceptor.local_endpoint());
  auto reading = std::make_shared<connection>(acceptor.accept());
  console::console out;
  // The waiting connection's socket is filled first, so that its answer is left whole.
  std::size_t filler = 0;
  const std::string junk(65536, 'z');
  for (;;) {
    const ssize_t n = ::send(waiting->socket.native_handle(), junk.data(), junk.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    filler += static_cast<std::size_t>(n);
  }
  int finished = 0;
  const auto answer = [&](std::shared_ptr<connection> conn, std::string name,
                          bool& sent) -> asio::awaitable<void> {
    connections.add(*conn);
    conn->socket.non_blocking(true);
    response_writer writer(*conn, std::chrono::seconds(20), out);
    const std::string path = (dir / name).string();
    http::response res(
        200, {{"content-length", "4096"}},
        http::file_body{path, 0, 4096, http::file_handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC))});
    sent = co_await writer.write(res, {11, true, false});
    conn->close();
    connections.remove(*conn);
    if (++finished == 2) io.stop();  // the set's deadline timer need not run out
  };
  bool first_sent = false, second_sent = false;
  asio::co_spawn(io, answer(waiting, "a", first_sent), asio::detached);
  asio::co_spawn(io, answer(reading, "b", second_sent), asio::detached);
  std::thread server([&] { io.run(); });
  std::string second;
  boost::system::error_code ec;
  asio::read(reading_client, asio::dynamic_buffer(second), ec);  // the second answer, whole, while the first waits
  std::string first;
  asio::read(waiting_client, asio::dynamic_buffer(first), ec);
  server.join();
  EXPECT_TRUE(first_sent);
  EXPECT_TRUE(second_sent);
  ASSERT_GT(first.size(), filler);
  EXPECT_TRUE(first.ends_with("\r\n\r\n" + first_body)) << first.substr(first.size() - 64);
  EXPECT_TRUE(second.ends_with("\r\n\r\n" + second_body));
}

}  // namespace
}  // namespace ruelle::net
