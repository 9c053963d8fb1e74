#include "src/http/session.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <array>
#include <memory>
#include <optional>
#include <system_error>

#include "src/http/connection_set.h"
#include "src/http/date_cache.h"
#include "src/http/failure_trace.h"
#include "src/http/header_names.h"
#include "src/http/request_forming.h"
#include "src/http/request_framing.h"
#include "src/http/wire.h"

namespace ruelle::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using clock = connection::clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using parser_type = bhttp::request_parser<bhttp::buffer_body>;

// The request body, read from the parser piece by piece into the connection's buffer.
class parser_body final : public body_source {
 public:
  parser_body(connection& conn, beast::flat_buffer& buffer, parser_type& parser, std::string& piece,
              clock::duration timeout, bool expects_continue)
      : conn_(conn), buffer_(buffer), parser_(parser), piece_(piece), timeout_(timeout),
        send_continue_(expects_continue) {}

  bool waits_for_continue() const noexcept { return send_continue_; }
  bool touched() const noexcept { return touched_; }

  asio::awaitable<std::string_view> read_some() override {
    touched_ = true;
    if (send_continue_) {
      send_continue_ = false;
      static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
      conn_.arm(timeout_);
      auto [ec, n] = co_await asio::async_write(conn_.socket, asio::buffer(interim), tuple_awaitable);
      conn_.deadline.reset();
      if (ec) throw std::system_error(ec, "Cannot send 100 Continue");
    }
    piece_.resize(piece_capacity);
    while (!parser_.is_done()) {
      auto& b = parser_.get().body();
      b.data = piece_.data();
      b.size = piece_.size();
      conn_.arm(timeout_);
      auto [ec, n] = co_await bhttp::async_read_some(conn_.socket, buffer_, parser_, tuple_awaitable);
      conn_.deadline.reset();
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) throw std::system_error(ec, "Cannot read the request body");
      const std::size_t got = piece_.size() - parser_.get().body().size;
      if (got > 0) co_return std::string_view(piece_.data(), got);
    }
    co_return std::string_view{};
  }

 private:
  static constexpr std::size_t piece_capacity = 64 * 1024;
  connection& conn_;
  beast::flat_buffer& buffer_;
  parser_type& parser_;
  std::string& piece_;
  clock::duration timeout_;
  bool send_continue_;
  bool touched_ = false;
};

// What the writer needs to know of the request it answers.
struct request_facts {
  unsigned version = 11;
  bool keep_alive = false;
  bool is_head = false;
  std::optional<std::string> accept_encoding;
};

bool is_100_continue(std::string_view value) {
  return value.size() == 12 && (value[0] == '1') && value.substr(1, 3) == "00-" &&
         (value[4] | 0x20) == 'c' && (value[5] | 0x20) == 'o' && (value[6] | 0x20) == 'n' &&
         (value[7] | 0x20) == 't' && (value[8] | 0x20) == 'i' && (value[9] | 0x20) == 'n' &&
         (value[10] | 0x20) == 'u' && (value[11] | 0x20) == 'e';
}

// The per-connection state reused from one request to the next.
struct session_state {
  std::shared_ptr<connection> conn;
  beast::flat_buffer buffer;
  std::string head;   // the response head being written
  std::string piece;  // the request body piece being read
  session_limits limits;
  console* out;
};

// Writes all of `data` before the deadline; false when the connection failed.
asio::awaitable<bool> send(session_state& s, asio::const_buffer first, asio::const_buffer second = {}) {
  s.conn->arm(s.limits.io_timeout);
  const std::array<asio::const_buffer, 2> data{first, second};
  auto [ec, n] = co_await asio::async_write(s.conn->socket, data, tuple_awaitable);
  s.conn->deadline.reset();
  co_return !ec;
}

// Sends a region of a file with sendfile(2), waiting for the socket whenever it is full.
// Throws when the file cannot be read to the end; returns false when the client is gone.
asio::awaitable<bool> send_file(session_state& s, int fd, const file_body& f) {
  auto& sock = s.conn->socket;
  if (!sock.native_non_blocking()) sock.native_non_blocking(true);
  off_t offset = static_cast<off_t>(f.offset);
  std::uint64_t left = f.length;
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30));
    ssize_t n = ::sendfile(sock.native_handle(), fd, &offset, chunk);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) throw std::runtime_error("The file " + f.path + " ended before its announced length");
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      s.conn->arm(s.limits.io_timeout);
      auto [ec] = co_await sock.async_wait(tcp::socket::wait_write, tuple_awaitable);
      s.conn->deadline.reset();
      if (ec) co_return false;
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) co_return false;
    throw std::system_error(errno, std::generic_category(), "Cannot send the file " + f.path);
  }
  co_return true;
}

// Sends the response head, asking the kernel to hold it back for the file's first bytes
// (MSG_MORE) so that a small file leaves in the same packet as its head.
asio::awaitable<bool> send_head_before_file(session_state& s) {
  auto& sock = s.conn->socket;
  std::string_view head = s.head;
  ssize_t n = ::send(sock.native_handle(), head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && errno != EAGAIN && errno != EINTR) co_return false;
  if (n > 0) head.remove_prefix(static_cast<std::size_t>(n));
  if (head.empty()) co_return true;
  co_return co_await send(s, asio::buffer(head));
}

// Writes the response. Returns false when the connection cannot go on (the client is
// gone, or the body failed part-way, which is reported as an asynchronous error).
asio::awaitable<bool> write_response(session_state& s, response& res, const request_facts& facts) {
  const bool chunked = needs_chunked(res);
  const bool gzip = use_gzip(res, chunked, facts.accept_encoding);
  head_options options;
  options.version = facts.version;
  options.chunked = chunked;
  options.gzip = gzip;
  options.date = current_http_date();
  options.connection = facts.keep_alive ? (facts.version == 10 ? connection_header::keep_alive : connection_header::none)
                                        : connection_header::close;
  s.head.clear();
  write_head(s.head, res, options);

  auto& b = res.content();
  if (facts.is_head || std::holds_alternative<std::monostate>(b)) co_return co_await send(s, asio::buffer(s.head));
  if (auto* t = std::get_if<text_body>(&b)) co_return co_await send(s, asio::buffer(s.head), asio::buffer(t->text));
  if (auto* by = std::get_if<bytes_body>(&b))
    co_return co_await send(s, asio::buffer(s.head), asio::buffer(by->bytes));

  try {
    if (auto* f = std::get_if<file_body>(&b)) {
      if (!f->opened) throw std::logic_error("No open file to send " + f->path);
      if (!co_await send_head_before_file(s)) co_return false;
      co_return co_await send_file(s, f->opened->get(), *f);
    }
    auto& next = std::get<stream_body>(b);
    if (!co_await send(s, asio::buffer(s.head))) co_return false;
    std::optional<gzip_encoder> encoder;
    if (gzip) encoder.emplace();
    std::string frame;
    for (;;) {
      auto piece = next();
      std::string data = !piece ? (encoder ? encoder->finish() : std::string()) : (encoder ? encoder->feed(*piece) : std::move(*piece));
      frame.clear();
      if (chunked) {
        append_chunk(frame, data);
        if (!piece) frame += last_chunk();
      } else {
        frame = std::move(data);
      }
      if (!frame.empty() && !co_await send(s, asio::buffer(frame))) co_return false;
      if (!piece) co_return true;
    }
  } catch (...) {
    s.out->report("Asynchronous error\n" + failure_text(std::current_exception()), std::current_exception());
    co_return false;
  }
}

// After a response that left part of the request unread, stop sending and read
// (and drop) what the client still sends for a moment, so that the response is not
// lost to a reset, then close.
asio::awaitable<void> linger_close(session_state& s) {
  beast::error_code ignored;
  s.conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
  s.conn->arm(std::chrono::seconds(2));
  std::size_t budget = 1 << 20;
  std::string& sink = s.piece;
  sink.resize(4096);
  while (budget > 0) {
    auto [ec, n] = co_await s.conn->socket.async_read_some(asio::buffer(sink), tuple_awaitable);
    if (ec) break;
    budget -= std::min(budget, n);
  }
  s.conn->close();
}

std::string local_authority(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.local_endpoint(ec);
  if (ec) return "0.0.0.0:0";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

constexpr std::size_t drain_limit = 1 << 20;

response bad_request() { return response(400, {{"content-type", "text/plain"}}, text_body{"Bad Request"}); }

// True for the HTTP parser's verdicts on the bytes it was sent (a bad method, header or
// chunk), false for a connection that closed, timed out or failed.
bool is_malformed_request(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Every Transfer-Encoding field of the request joined with ",".
std::optional<std::string> transfer_encoding_of(const parser_type::value_type& msg) {
  std::optional<std::string> joined;
  auto [field, end] = msg.equal_range(bhttp::field::transfer_encoding);
  for (; field != end; ++field) {
    if (joined) joined->push_back(',');
    else joined.emplace();
    joined->append(field->value());
  }
  return joined;
}

// Answers a request that cannot be read with the plain 400 and closes the connection.
asio::awaitable<void> refuse(session_state& s) {
  response res = bad_request();
  const request_facts facts{11, false, false, std::nullopt};
  co_await write_response(s, res, facts);
  co_await linger_close(s);
}

// Keeps a connection in the server's set for as long as its session runs.
class membership {
 public:
  membership(connection_set& set, std::shared_ptr<connection> conn) : set_(set), handle_(set.add(std::move(conn))) {}
  ~membership() { set_.remove(handle_); }
  membership(const membership&) = delete;
  membership& operator=(const membership&) = delete;

 private:
  connection_set& set_;
  connection_set::handle handle_;
};

}  // namespace

asio::awaitable<void> run_session(tcp::socket socket, const handler& chain, console& out, session_limits limits,
                                  connection_set& connections) {
  session_state s;
  s.conn = std::make_shared<connection>(std::move(socket));
  const membership member(connections, s.conn);
  s.conn->recheck = std::min(limits.header_timeout, limits.io_timeout);
  s.limits = limits;
  s.out = &out;
  beast::error_code ignored;
  s.conn->socket.set_option(tcp::no_delay(true), ignored);
  asio::co_spawn(s.conn->socket.get_executor(), watchdog(s.conn), asio::detached);
  const std::string authority = local_authority(s.conn->socket);

  for (;;) {
    parser_type parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(boost::none);

    if (connections.stopping() || !s.conn->socket.is_open()) break;
    s.conn->waiting_for_request = true;
    s.conn->arm(limits.header_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(s.conn->socket, s.buffer, parser, tuple_awaitable);
    s.conn->deadline.reset();
    s.conn->waiting_for_request = false;
    if (ec) {
      // A request the HTTP parser cannot read gets a plain 400; a closed or timed-out
      // connection just ends.
      if (is_malformed_request(ec)) co_await refuse(s);
      break;
    }

    auto& msg = parser.get();
    request_facts facts;
    facts.version = msg.version() == 10 ? 10 : 11;
    if (!has_unambiguous_framing(facts.version, transfer_encoding_of(msg))) {
      co_await refuse(s);
      break;
    }
    facts.keep_alive = parser.keep_alive();
    facts.is_head = msg.method() == bhttp::verb::head;

    raw_request raw;
    raw.method = msg.method_string();
    raw.target = msg.target();
    raw.version = facts.version;
    raw.local_authority = authority;
    raw.headers.reserve(16);
    for (const auto& field : msg) raw.headers.emplace_back(field.name_string(), field.value());

    std::optional<response> res;
    std::optional<request> req;
    try {
      req.emplace(form_request(raw));
    } catch (const bad_request_error&) {
      out.report("Error parsing request.\n" + failure_text(std::current_exception()), std::current_exception());
      res.emplace(bad_request());
    } catch (...) {
      out.report("Error parsing request.\n" + failure_text(std::current_exception()), std::current_exception());
      res.emplace(internal_error_response());
    }

    bool expects_continue = false;
    if (auto expect = msg.find(bhttp::field::expect); expect != msg.end())
      expects_continue = is_100_continue(expect->value());
    parser_body body(*s.conn, s.buffer, parser, s.piece, limits.io_timeout, expects_continue && facts.version == 11);

    if (req) {
      if (auto ae = req->header("accept-encoding")) facts.accept_encoding = std::move(*ae);
      req->body = &body;
      std::optional<failure> fault;
      try {
        outcome result = co_await chain(*req);
        if (result.failed())
          fault.emplace(std::move(result.fault()));
        else
          res.emplace(std::move(result.answer()));
      } catch (...) {
        fault.emplace(caught_failure());
      }
      if (fault) {
        // The logging step has already added the stretch that resumed with the failure;
        // the report shows the same block as the entry.
        out.report(req->method + " " + req->path_and_query() + "\nError thrown by handler.\n" + fault->text,
                   fault->exception);
        res.emplace(internal_error_response());
      }
    }

    // A body that the handler never looked at is read and dropped after the response,
    // up to a limit, so that the connection can serve the next request; the response
    // does not wait for it. A body the handler stopped reading (a failed form), one
    // known to be past the limit, or one the client holds back until "100 Continue" is
    // not read: the connection closes after the response.
    const bool body_unread = !parser.is_done();
    const auto remaining = parser.content_length_remaining();
    const bool drain = body_unread && facts.keep_alive && !body.touched() && !body.waits_for_continue() &&
                       (!remaining || *remaining <= drain_limit);
    if (body_unread && !drain) facts.keep_alive = false;
    if (connections.stopping()) facts.keep_alive = false;
    if (!co_await write_response(s, *res, facts)) break;
    if (body_unread && !drain) {
      co_await linger_close(s);
      break;
    }
    if (drain) {
      try {
        for (std::size_t budget = drain_limit; budget > 0;) {
          auto piece = co_await body.read_some();
          if (piece.empty()) break;
          budget -= std::min(budget, piece.size());
        }
      } catch (const std::exception&) {
        // A body cut short or too slow ends the connection; its response is out.
      }
      if (!parser.is_done()) {
        co_await linger_close(s);
        break;
      }
    }
    if (!facts.keep_alive) {
      s.conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
      break;
    }
  }
  s.conn->close();
}

}  // namespace ruelle::http
