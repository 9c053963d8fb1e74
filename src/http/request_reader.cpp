#include "src/http/request_reader.h"

#include <algorithm>

namespace ruelle::http {

namespace bhttp = boost::beast::http;

void request_reader::on_request_impl(bhttp::verb method, boost::beast::string_view method_text,
                                     boost::beast::string_view target, int version, boost::beast::error_code&) {
  verb_ = method;
  // The views Beast hands over last only for the call: everything is copied.
  head_.text.assign(method_text.data(), method_text.size());
  head_.text.append(target.data(), target.size());
  method_size_ = method_text.size();
  target_size_ = target.size();
  head_.raw.version = version == 10 ? 10 : 11;
  head_.field_sizes.clear();
}

void request_reader::on_field_impl(bhttp::field known, boost::beast::string_view name, boost::beast::string_view value,
                                   boost::beast::error_code&) {
  // Fields after the header are a chunked body's trailer: not part of the header, and the
  // head's views must not move.
  if (is_header_done()) return;
  head_.text.append(name.data(), name.size());
  head_.text.append(value.data(), value.size());
  // The header is at most header_limit bytes, far below 32 bits.
  head_.field_sizes.push_back(
      {static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(value.size()), known});
}

void request_reader::on_header_impl(boost::beast::error_code&) {
  // The text no longer grows: the views can be taken.
  const std::string_view text = head_.text;
  raw_request& raw = head_.raw;
  raw.method = text.substr(0, method_size_);
  raw.target = text.substr(method_size_, target_size_);
  raw.headers.clear();
  head_.has_host = false;
  head_.expect.reset();
  head_.transfer_encoding.reset();
  std::size_t at = method_size_ + target_size_;
  for (const auto& [name, value, known] : head_.field_sizes) {
    const std::string_view value_text = raw.headers.emplace_back(text.substr(at, name), text.substr(at + name, value)).second;
    at += name + value;
    if (known == bhttp::field::host) {
      head_.has_host = true;
    } else if (known == bhttp::field::expect) {
      if (!head_.expect) head_.expect = value_text;
    } else if (known == bhttp::field::transfer_encoding) {
      if (head_.transfer_encoding) head_.transfer_encoding->push_back(',');
      else head_.transfer_encoding.emplace();
      head_.transfer_encoding->append(value_text);
    }
  }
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
