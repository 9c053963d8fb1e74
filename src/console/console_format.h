// The texts the console shows: time and duration forms, the request log line, the
// error entry and the error report. Pure functions; console.h writes them out. Each
// thread keeps its last second's calendar time and time text (memos, parse/last_value.h,
// kept per thread): the functions give the same results as computing them afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruelle::console {

// A local wall-clock time, broken down, to the microsecond.
struct local_time {
  int year, month, day, hour, minute, second;
  int microsecond;  // 0..999999
};

local_time to_local_time(std::chrono::system_clock::time_point t);

// "2024-05-01T14:03:07.123456"; the last three digits (microseconds within the
// millisecond) are left out when they are zero: "2024-05-01T14:03:07.123".
std::string iso_time_text(const local_time& t);
// As iso_time_text, with a space in place of "T".
std::string plain_time_text(const local_time& t);
// "H:MM:SS.ffffff": hours without padding, the fraction always six digits.
std::string elapsed_text(std::chrono::microseconds elapsed);

// Appends the request log line to `out`: ISO time, elapsed right-aligned in 15, method
// left-aligned in 7, " [status] ", path and query (as request::path_and_query gives
// them: "?" and the query only when the query is not empty). No newline.
void append_request_log_line(std::string& out, const local_time& start, std::chrono::microseconds elapsed,
                             std::string_view method, int status, std::string_view path, std::string_view query);

// "[ERROR] " + plain time, tab, elapsed, tab, method, tab, path and query, newline,
// failure text, newline, stack block, newline. A block with frames ends with its own
// newline and an empty one adds nothing, so the entry always ends with an empty line.
std::string error_entry(const local_time& start, std::chrono::microseconds elapsed, std::string_view method,
                        std::string_view path_and_query, std::string_view failure_text,
                        std::string_view stack_block);

// The messages of the kinds of error report:
//   a handler failed:       "<method> <path and query>\nError thrown by handler.\n<failure text>"
//   a request cannot be used (bad method or URL):  "Error parsing request.\n<failure text>"
//   a failure outside any handler (while a body is sent, an accept): "Asynchronous error\n<failure text>"
std::string handler_failure_message(std::string_view method, std::string_view path_and_query,
                                    std::string_view failure_text);
std::string request_failure_message(std::string_view failure_text);
std::string asynchronous_failure_message(std::string_view failure_text);
// The message of the report of connections that could not be accepted, as
// asynchronous_failure_message of "Cannot accept a connection: <reason>", with
// " (and <n> more since the last report)" after it when `unreported` more failed since
// the report before.
std::string accept_failure_message(std::string_view reason, std::uint64_t unreported);
// The message of the report of the room made for new connections while descriptors ran
// short, counting since the last report the connections closed in each group of
// reclaiming and the new connections refused because none could be:
//   "Descriptors ran short: <n> connections closed to make room (<a> idle, <b> awaiting
//   a header, <c> with a stalled answer, <d> with a slow body), <r> new connections
//   refused."   (on one line)
std::string room_message(const std::uint64_t (&closed)[4], std::uint64_t refused);
// The message of the report of a registration that the user store failed:
//   "<method> <path and query>\nThe user store <path> failed a registration.\n<failure text>"
// with ", and <n> more since the last report." in place of the final "." when `unreported`
// failures went unreported since the report before.
std::string store_failure_message(std::string_view method, std::string_view path_and_query,
                                  std::string_view store_path, std::uint64_t unreported,
                                  std::string_view failure_text);

// "ERROR - " + plain time of the report, newline, message, newline, stack block, newline.
std::string error_report(const local_time& now, std::string_view message, std::string_view stack_block);

// The console's two streams: standard output (the start message, request log lines and
// error entries) and standard error (error reports).
enum class console_stream { output, error };

// Appends the line that stands where entries of `stream` were lost because the console did
// not take them in time (console_outbox.h): "[LOST] " + plain time, a tab, the count and,
// for standard output, " entries lost: standard output did not keep up" (" entry" for
// one), for standard error " reports lost: standard error did not keep up" (" report"),
// and a newline. Its "[LOST] " sets it apart from request log lines (which begin with a
// time), error entries ("[ERROR] ") and error reports ("ERROR - ").
void append_lost_note(std::string& out, const local_time& now, std::uint64_t count, console_stream stream);

}  // namespace ruelle::console
