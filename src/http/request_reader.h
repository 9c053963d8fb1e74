// Reads one request with Beast's HTTP/1.1 parser: keeps a copy of its header as a
// raw_request, and hands the body's bytes to the buffer its reader names.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/http/raw_request.h"

namespace ruelle::http {

// What a request_reader keeps of the header it reads: the request line and the fields,
// copied, as a raw_request. A session keeps one for all its requests, so that its
// storage serves again.
struct request_head {
  raw_request raw;  // local_authority is left to the caller
  // The fields the session reads before forming the Request, as the parser named them
  // (any case): whether Host is given, the first Expect, every Transfer-Encoding joined
  // with ",".
  bool has_host = false;
  std::optional<std::string_view> expect;
  std::optional<std::string> transfer_encoding;

  std::string line;  // the method and the target, back to back, which raw views
};

// A parser of one request. Where Beast's own request parser keeps the fields in a tree of
// its own, this one copies them, in arrival order, into a request_head, which is all the
// session needs. Framing (Content-Length, Transfer-Encoding, Connection) is the parser's.
// The trailer fields of a chunked body are read and dropped.
class request_reader final : public boost::beast::http::basic_parser<true> {
 public:
  explicit request_reader(request_head& head) : head_(head) {}

  // The method as the parser knows it (verb::unknown for another).
  boost::beast::http::verb verb() const noexcept { return verb_; }
  // The header read, once is_header_done(): views into `head`, valid while it is not read
  // into again.
  const raw_request& head() const noexcept { return head_.raw; }

  // The body's next bytes go to [data, data + size); body_room() is what is left of it.
  // Without room, reading the body stops with error::need_buffer.
  void set_body_room(char* data, std::size_t size) noexcept {
    body_ = data;
    body_room_ = size;
  }
  std::size_t body_room() const noexcept { return body_room_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_text,
                       boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  request_head& head_;
  boost::beast::http::verb verb_ = boost::beast::http::verb::unknown;
  std::size_t method_size_ = 0;
  std::optional<std::size_t> expect_at_;  // the index of the first Expect among the fields
  char* body_ = nullptr;
  std::size_t body_room_ = 0;
};

}  // namespace ruelle::http
