/*
 * Builds the console's texts, writing times and numbers digit by digit into plain buffers. A clock
 * reading goes through to_local_time, which breaks it down, to put_time, which writes it; each
 * keeps a memo per thread, so the calendar work and the prefix are reused within a second. The
 * put_ helpers check no bounds: they write from the given pointer and return the end, so the
 * caller must provide the room. The message builders further down only join strings and keep no
 * state.
 */
#include "src/console/console_format.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "src/parse/last_value.h"
#include "src/parse/per_thread.h"

namespace ruelle::console {
namespace {

// "00" to "99", two digits at a time: a line's numbers are written every request.
constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes value as `width` digits (zero-padded; REQUIRES: 0 <= value and it fits) and
// returns the end.
char* put_fixed(char* out, long value, int width) {
  // Fills from the right, two digits a step, and an odd width leaves one digit for the end: 7 in
  // width 3 writes "07", then "0" before it.
  char* at = out + width;
  for (; at - out >= 2; value /= 100) {
    at -= 2;
    std::copy_n(&digit_pairs[static_cast<std::size_t>(2 * (value % 100))], 2, at);
  }
  if (at > out) *--at = static_cast<char>('0' + value % 10);
  return out + width;
}

// Writes value in decimal with no padding and returns the end.
char* put_decimal(char* out, long long value) {
  // A long long has at most 19 digits. The value must not be negative, so callers clamp first
  // where it could be.
  char digits[24];
  int n = 0;
  // Digits come out lowest first (405 as 5, 0, 4) and are copied back reversed; testing at the end
  // makes 0 give "0".
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// A time to the second and the separator written before its hour.
struct second_key {
  // A default key equals none that put_time makes, since its separator is neither "T" nor a space.
  int year = -1, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Part of the key because both time forms share one memo; without it a plain time could come out
  // with the "T" of an ISO time from the same second.
  char separator = 0;

  bool operator==(const second_key&) const = default;
};
constexpr std::size_t prefix_length = 20;  // "2024-05-01T14:03:07."

// The text up to the second changes once a second: each thread keeps its last one.
struct prefix_memo : parse::last_value<second_key, std::array<char, prefix_length>> {};

// Writes the ISO or plain time text (26 or 23 characters) and returns the end.
char* put_time(char* out, const local_time& t, char separator) {
  const second_key key{t.year, t.month, t.day, t.hour, t.minute, t.second, separator};
  // The lambda must fill all twenty characters, as the whole array is copied out below; that holds
  // for years of four digits.
  const auto& prefix = parse::per_thread<prefix_memo>().get(key, [&key](std::array<char, prefix_length>& text) {
    char* p = put_fixed(text.data(), key.year, 4);
    *p++ = '-';
    p = put_fixed(p, key.month, 2);
    *p++ = '-';
    p = put_fixed(p, key.day, 2);
    *p++ = key.separator;
    p = put_fixed(p, key.hour, 2);
    *p++ = ':';
    p = put_fixed(p, key.minute, 2);
    *p++ = ':';
    p = put_fixed(p, key.second, 2);
    *p = '.';
  });
  out = std::copy(prefix.begin(), prefix.end(), out);
  // Microsecond 123456 gives "123" then "456", 123000 gives only "123", and 5 gives "000005".
  out = put_fixed(out, t.microsecond / 1000, 3);
  if (int micros = t.microsecond % 1000; micros != 0) out = put_fixed(out, micros, 3);
  return out;
}

// A negative duration is written as zero. The longest result has 23 characters (ten digits of
// hours), so the callers' 32 bytes are enough.
char* put_elapsed(char* out, std::chrono::microseconds elapsed) {
  const long long us = elapsed.count() < 0 ? 0 : elapsed.count();
  if (us < 1000000) {  // the usual request: under a second
    out = std::copy_n("0:00:00.", 8, out);
    return put_fixed(out, static_cast<long>(us), 6);
  }
  // For example, 3723000045 microseconds give 1 hour, 2 minutes, 3 seconds and 45 microseconds:
  // "1:02:03.000045".
  out = put_decimal(out, us / 3600000000LL);
  *out++ = ':';
  out = put_fixed(out, static_cast<long>(us / 60000000LL % 60), 2);
  *out++ = ':';
  out = put_fixed(out, static_cast<long>(us / 1000000LL % 60), 2);
  *out++ = '.';
  return put_fixed(out, static_cast<long>(us % 1000000LL), 6);
}

std::string time_text(const local_time& t, char separator) {
  char text[32];
  return std::string(text, put_time(text, t, separator));
}

// The local calendar time changes once a second: each thread keeps its last one.
struct local_calendar_memo : parse::last_value<std::time_t, std::tm> {};

}  // namespace

local_time to_local_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = time_point_cast<microseconds>(t).time_since_epoch().count();
  std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  long micro = static_cast<long>(us % 1000000);
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
  // microsecond becomes second -1 and microsecond 999999, which keeps the fraction in range.
  if (micro < 0) {
    micro += 1000000;
    --seconds;
  }
  const std::tm& cached = parse::per_thread<local_calendar_memo>().get(
      seconds, [seconds](std::tm& calendar) { localtime_r(&seconds, &calendar); });
  // tm counts years from 1900 and months from 0, so 124 and 4 become 2024 and 5.
  return {cached.tm_year + 1900, cached.tm_mon + 1, cached.tm_mday,         cached.tm_hour,
          cached.tm_min,         cached.tm_sec,     static_cast<int>(micro)};
}

std::string iso_time_text(const local_time& t) { return time_text(t, 'T'); }
std::string plain_time_text(const local_time& t) { return time_text(t, ' '); }

std::string elapsed_text(std::chrono::microseconds elapsed) {
  char text[32];
  return std::string(text, put_elapsed(text, elapsed));
}

void append_request_log_line(std::string& out, const local_time& start, std::chrono::microseconds elapsed,
                             std::string_view method, int status, std::string_view path, std::string_view query) {
  // Written in one pass, in place: room for the longest line is made first and the text
  // cut to what was written. Only the elapsed time is written aside, to align it.
  char e[32];
  const char* e_end = put_elapsed(e, elapsed);
  const auto e_length = static_cast<std::size_t>(e_end - e);
  constexpr std::size_t time_and_status = 26 + 24;  // the ISO time, and a status's digits
  const std::size_t before = out.size();
  // An upper bound for everything written below; a new field or separator must be added here too,
  // or the writes run past the end. Resizing may move the buffer, so the views passed in must not
  // point into `out`.
  out.resize(before + time_and_status + std::max<std::size_t>(e_length, 15) +
             std::max<std::size_t>(method.size(), 7) + path.size() + query.size() +
             8);  // the spaces, "[", "]" and "?"
  char* p = put_time(out.data() + before, start, 'T');
  *p++ = ' ';
  // "0:00:00.001234" has 14 characters and gets one space; from 100 hours on the text is wider
  // than the column and shifts the rest of the line.
  if (e_length < 15) p = std::fill_n(p, 15 - e_length, ' ');
  p = std::copy(static_cast<const char*>(e), e_end, p);
  *p++ = ' ';
  p = std::copy(method.begin(), method.end(), p);
  if (method.size() < 7) p = std::fill_n(p, 7 - method.size(), ' ');
  *p++ = ' ';
  *p++ = '[';
  // put_decimal cannot write a sign, so a negative status shows as 0.
  p = put_decimal(p, status < 0 ? 0 : status);
  *p++ = ']';
  *p++ = ' ';
  p = std::copy(path.begin(), path.end(), p);
  if (!query.empty()) {
    *p++ = '?';
    p = std::copy(query.begin(), query.end(), p);
  }
  // Cuts off the unused room; the length counts from the start of `out`, so earlier lines in the
  // batch stay.
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string error_entry(const local_time& start, std::chrono::microseconds elapsed, std::string_view method,
                        std::string_view path_and_query, std::string_view failure_text,
                        std::string_view stack_block) {
  std::string out = "[ERROR] ";
  out += plain_time_text(start);
  out.push_back('\t');
  out += elapsed_text(elapsed);
  out.push_back('\t');
  out += method;
  out.push_back('\t');
  out += path_and_query;
  out.push_back('\n');
  out += failure_text;
  out.push_back('\n');
  out += stack_block;
  out.push_back('\n');
  return out;
}

std::string error_report(const local_time& now, std::string_view message, std::string_view stack_block) {
  std::string out = "ERROR - ";
  out += plain_time_text(now);
  out.push_back('\n');
  out += message;
  out.push_back('\n');
  out += stack_block;
  out.push_back('\n');
  return out;
}

void append_lost_note(std::string& out, const local_time& now, std::uint64_t count, console_stream stream) {
  // The count is at least 1 here, as console_outbox calls this only when entries were lost.
  const bool one = count == 1;
  out += "[LOST] ";
  out += plain_time_text(now);
  out.push_back('\t');
  char digits[24];
  out.append(digits, put_decimal(digits, static_cast<long long>(count)));
  if (stream == console_stream::output)
    out += one ? " entry lost: standard output did not keep up\n"
               : " entries lost: standard output did not keep up\n";
  else
    out +=
        one ? " report lost: standard error did not keep up\n" : " reports lost: standard error did not keep up\n";
}

std::string handler_failure_message(std::string_view method, std::string_view path_and_query,
                                    std::string_view failure_text) {
  std::string message;
  // The 28 covers the space and the fixed text between the parts, so the appends need no further
  // allocation.
  message.reserve(method.size() + path_and_query.size() + failure_text.size() + 28);
  message.append(method).append(" ").append(path_and_query).append("\nError thrown by handler.\n");
  message.append(failure_text);
  return message;
}

std::string request_failure_message(std::string_view failure_text) {
  return std::string("Error parsing request.\n").append(failure_text);
}

std::string asynchronous_failure_message(std::string_view failure_text) {
  return std::string("Asynchronous error\n").append(failure_text);
}

std::string accept_failure_message(std::string_view reason, std::uint64_t unreported) {
  std::string text = "Cannot accept a connection: ";
  text.append(reason);
  // With 3 unreported the reason is followed by " (and 3 more since the last report)"; with 0
  // nothing is added.
  if (unreported > 0)
    text.append(" (and ").append(std::to_string(unreported)).append(" more since the last report)");
  return asynchronous_failure_message(text);
}

// The order of `closed` is fixed by the wording: idle, awaiting a header, stalled answer, slow
// body. With {2, 1, 0, 4} the total reads 7, and groups at zero are still listed.
std::string room_message(const std::uint64_t (&closed)[4], std::uint64_t refused) {
  const std::uint64_t total = closed[0] + closed[1] + closed[2] + closed[3];
  std::string text = "Descriptors ran short: ";
  text.append(std::to_string(total)).append(" connections closed to make room (");
  text.append(std::to_string(closed[0])).append(" idle, ");
  text.append(std::to_string(closed[1])).append(" awaiting a header, ");
  text.append(std::to_string(closed[2])).append(" with a stalled answer, ");
  text.append(std::to_string(closed[3])).append(" with a slow body), ");
  return text.append(std::to_string(refused)).append(" new connections refused.");
}

std::string store_failure_message(std::string_view method, std::string_view path_and_query,
                                  std::string_view store_path, std::uint64_t unreported,
                                  std::string_view failure_text) {
  std::string message;
  message.append(method).append(" ").append(path_and_query).append("\nThe user store ");
  message.append(store_path).append(" failed a registration");
  if (unreported > 0)
    message.append(", and ").append(std::to_string(unreported)).append(" more since the last report");
  // The full stop comes after the optional count, so the sentence ends properly with or without
  // it.
  return message.append(".\n").append(failure_text);
}

}  // namespace ruelle::console
