// The answer for a file that the lookup found and allowed: 200, 206, 304 or 416.
#pragma once

#include <chrono>
#include <optional>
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
// `name` decides the media type (a link's own name); `body_path` is the file that is sent.
// When `opened` is given, the body is sent from that descriptor rather than by opening
// `body_path` again.
http::response file_response(const http::request& request, std::string_view name,
                             std::string_view body_path, const file_facts& facts,
                             std::chrono::system_clock::time_point now,
                             http::file_handle opened = {});

// Answers with file_response at the current time, from the facts of the open file when
// there is one, else from one status query of `real` (stat_file, whose errors propagate).
// A response with a body always carries the open file: when none was given, `real` is
// opened for it, and the failure to open it propagates (open_file_bytes).
http::response serve_file(const http::request& request, std::string_view name, std::string_view real,
                          std::optional<open_file> opened = std::nullopt);

}  // namespace ruelle::static_site
