#include "src/static/file_response.h"

#include <charconv>

#include "src/parse/http_date.h"
#include "src/parse/last_value.h"
#include "src/parse/per_thread.h"
#include "src/static/byte_range.h"
#include "src/static/path_media_type.h"

namespace ruelle::static_site {
namespace {

// The texts of a file's answers repeat from request to request: a client sends back the
// Last-Modified it was given, the same file is asked for within the same second.
struct file_date_memos {
  parse::last_value<std::string, parse::sys_seconds> since;  // If-Modified-Since read
  parse::http_date_memo date, last_modified;                 // Date and Last-Modified written
};

// parse_http_date through the thread's memo (a text that is no date throws, and is not kept).
parse::sys_seconds read_http_date(std::string_view text) {
  return parse::per_thread<file_date_memos>().since.get(
      text, [text](parse::sys_seconds& date) { date = parse::parse_http_date(text); });
}

bool is_not_modified(std::optional<std::string_view> since, const file_facts& facts) {
  if (!since) return false;
  parse::sys_seconds date = read_http_date(*since);
  return std::chrono::floor<std::chrono::seconds>(facts.modified) <= date;
}

// A Range applies unless an If-Range says the client holds another version of the
// file (RFC 9110 §13.1.5). Only a date equal to our Last-Modified, as we write it,
// vouches for the version; an entity tag (we send none), another date or a value that
// is no date gets the whole file, so a resumed download never joins two versions.
bool range_applies(std::optional<std::string_view> if_range, std::string_view last_modified) {
  return !if_range || *if_range == last_modified;
}

// "bytes <first>-<last>/<size>", written into one allocation.
std::string content_range(std::uint64_t first, std::uint64_t last, std::int64_t size) {
  std::string text;
  text.reserve(6 + 3 * 20 + 2);
  text += "bytes ";
  const auto append = [&text](auto number) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  };
  append(first);
  text += '-';
  append(last);
  text += '/';
  append(size);
  return text;
}

}  // namespace

http::response file_response(const http::request& request, std::string_view name, std::string_view body_path,
                             const file_facts& facts, std::chrono::system_clock::time_point now,
                             http::file_handle opened) {
  using namespace std::chrono;
  file_date_memos& memos = parse::per_thread<file_date_memos>();
  // Where a header's values are joined when it occurs more than once; otherwise the
  // values are read where they stand.
  std::string since_joined, range_joined, if_range_joined;
  if (is_not_modified(request.header("if-modified-since", since_joined), facts)) {
    http::header_list headers;
    headers.reserve(2);  // room for the content-length the response adds
    headers.emplace_back("date", memos.date.text(floor<seconds>(now)));
    return http::response(304, std::move(headers));
  }

  http::header_list headers;
  headers.reserve(5);
  headers.emplace_back("last-modified", memos.last_modified.text(floor<seconds>(facts.modified)));
  std::optional<std::string_view> range_header = request.header("range", range_joined);
  if (range_header && !range_applies(request.header("if-range", if_range_joined), headers.back().second))
    range_header.reset();
  headers.emplace_back("accept-ranges", "bytes");
  if (auto type = media_type_for_path(name)) headers.emplace_back("content-type", std::string(*type));

  const bool head = request.method == "HEAD";
  auto range = decide_byte_range(range_header, facts.size);
  switch (range.answer) {
    case byte_range_answer::kind::unsatisfiable:
      return http::response(416, std::move(headers));
    case byte_range_answer::kind::partial: {
      std::uint64_t length = range.last - range.first + 1;
      headers.emplace_back("content-length", std::to_string(length));
      headers.emplace_back("content-range", content_range(range.first, range.last, facts.size));
      if (head) return http::response(206, std::move(headers));
      return http::response(206, std::move(headers),
                            http::file_body{std::string(body_path), range.first, length, std::move(opened)});
    }
    case byte_range_answer::kind::whole_file:
      break;
  }
  headers.emplace_back("content-length", std::to_string(facts.size));
  if (head) return http::response(200, std::move(headers));
  return http::response(
      200, std::move(headers),
      http::file_body{std::string(body_path), 0, static_cast<std::uint64_t>(facts.size), std::move(opened)});
}

http::response serve_file(const http::request& request, std::string_view name, std::string_view real,
                          site_file&& file) {
  http::response res =
      file_response(request, name, real, file.facts, std::chrono::system_clock::now(), std::move(file.handle));
  // The failure of the lookup's open is the answer when bytes are to be sent: opening the
  // file again, by its name, could find another file there by now.
  if (auto* f = std::get_if<http::file_body>(&res.content()); f && !f->opened)
    throw open_failure(real, file.open_error);
  return res;
}

}  // namespace ruelle::static_site
