// The answer for a file that the lookup found and allowed: 200, 206, 304 or 416.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "src/http/request.h"
#include "src/http/response.h"
#include "src/static/file_system.h"

namespace ruelle::static_site {

// Decides the response for a file with the given facts. Reads two request headers:
//  - `if-modified-since`: parsed with parse_http_date (its failure propagates, so the chain
//    answers 500); when the modification time cut down to whole seconds is not later than
//    the date, the answer is 304 with the one header `date` (`now`) and nothing else.
//  - `range`: see decide_byte_range (its failure propagates too). It is ignored, and the
//    whole file sent, when the request has an `if-range` other than the exact text of
//    the last-modified this response carries.
// Otherwise the headers are, in this order: last-modified, accept-ranges "bytes",
// content-type (only when `name` has a media type), then content-length (200: the size;
// 206: the range's length) and content-range (206: "bytes F-L/SIZE"); 416 has neither.
// The body is a file_body of `body_path` (the whole file or the range), none for HEAD and 416;
// a HEAD answer keeps the content-length of the body it leaves out.
// `name` decides the media type (a link's own name); `body_path` names the file that is
// sent, from the descriptor `opened` (a body without one cannot be written).
// Each thread keeps the last If-Modified-Since text read and the last Date and
// Last-Modified texts written (memos, parse/last_value.h, kept per thread).
http::response file_response(const http::request& request, std::string_view name, std::string_view body_path,
                             const file_facts& facts, std::chrono::system_clock::time_point now,
                             http::file_handle opened = {});

// Answers with file_response at the current time, from the facts and the descriptor of
// `file`, which the lookup found. A response with a body is sent from that descriptor;
// where it could not be opened for reading, the request fails with
// open_failure(real, file.open_error) instead, and the file is not opened again.
// REQUIRES: `file.found`, and `file.handle` or `file.open_error`.
http::response serve_file(const http::request& request, std::string_view name, std::string_view real,
                          site_file&& file);

}  // namespace ruelle::static_site
