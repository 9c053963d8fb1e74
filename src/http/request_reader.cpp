#include "src/http/request_reader.h"

#include <algorithm>

namespace ruelle::http {

namespace bhttp = boost::beast::http;

void request_reader::on_request_impl(bhttp::verb method, boost::beast::string_view method_text,
                                     boost::beast::string_view target, int version, boost::beast::error_code&) {
  verb_ = method;
  // The views Beast hands over last only for the call: everything is copied.
  head_.line.assign(method_text.data(), method_text.size());
  head_.line.append(target.data(), target.size());
  method_size_ = method_text.size();
  head_.raw.version = version == 10 ? 10 : 11;
  head_.raw.headers.clear();
  head_.has_host = false;
  head_.expect.reset();
  head_.transfer_encoding.reset();
  expect_at_.reset();
}

void request_reader::on_field_impl(bhttp::field known, boost::beast::string_view name,
                                   boost::beast::string_view value, boost::beast::error_code&) {
  // Fields after the header are a chunked body's trailer: not part of the header, and the
  // head's views must not move.
  if (is_header_done()) return;
  const std::string_view value_text(value.data(), value.size());
  if (known == bhttp::field::host) {
    head_.has_host = true;
  } else if (known == bhttp::field::expect) {
    if (!expect_at_) expect_at_ = head_.raw.headers.size();
  } else if (known == bhttp::field::transfer_encoding) {
    if (head_.transfer_encoding)
      head_.transfer_encoding->push_back(',');
    else
      head_.transfer_encoding.emplace();
    head_.transfer_encoding->append(value_text);
  }
  head_.raw.headers.add(std::string_view(name.data(), name.size()), value_text);
}

void request_reader::on_header_impl(boost::beast::error_code&) {
  // The texts no longer grow: the views can be taken.
  raw_request& raw = head_.raw;
  raw.method = std::string_view(head_.line).substr(0, method_size_);
  raw.target = std::string_view(head_.line).substr(method_size_);
  if (expect_at_) head_.expect = raw.headers[*expect_at_].second;
}

// As Beast's buffer body does: as much as there is room for, and need_buffer for the rest.
std::size_t request_reader::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
  if (body_ == nullptr) {
    ec = bhttp::error::need_buffer;
    return 0;
  }
  const std::size_t n = std::min(body.size(), body_room_);
  std::copy_n(body.data(), n, body_);
  body_ += n;
  body_room_ -= n;
  if (n < body.size()) ec = bhttp::error::need_buffer;
  return n;
}

std::size_t request_reader::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                               boost::beast::error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace ruelle::http
