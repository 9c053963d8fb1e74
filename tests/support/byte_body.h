#pragma once
// A request body for tests of its readers: given bytes that arrive in the given pieces,
// one piece per read, and that can break (connection reset) before one of them. `reads`
// counts the reads asked for, so a test can show where a reader stopped.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "src/http/request.h"

namespace ruelle::test_support {

class byte_body : public http::body_source {
 public:
  explicit byte_body(std::vector<std::string> pieces, std::optional<std::size_t> break_before = {})
      : pieces_(std::move(pieces)), break_before_(break_before) {}

  boost::asio::awaitable<std::string_view> read_some() override {
    ++reads;
    if (break_before_ == next_) throw std::system_error(make_error_code(boost::asio::error::connection_reset));
    if (next_ == pieces_.size()) co_return std::string_view();
    co_return std::string_view(pieces_[next_++]);
  }

  int reads = 0;

 private:
  std::vector<std::string> pieces_;
  std::optional<std::size_t> break_before_;
  std::size_t next_ = 0;
};

}  // namespace ruelle::test_support
