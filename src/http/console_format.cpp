/*
 * Builds the console's texts: times, durations, request log lines, error entries and error
 * reports. The functions only return strings; writing them is the console's work. All numbers but
 * the status go through put_digits, and both time styles share time_text, differing only in the
 * separator.
 */
#include "src/http/console_format.h"

#include <ctime>

namespace ruelle::http {
namespace {

// Pads with zeros to at least width and never cuts: at width 2, 7 gives "07" and 123 gives "123".
// REQUIRES: value is not negative, as the digits come from the remainder.
void put_digits(std::string& out, long value, int width) {
  char buf[24];
  int n = 0;
  // Runs at least once, so that zero still gives a digit.
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

std::string time_text(const local_time& t, char separator) {
  std::string out;
  out.reserve(26);
  put_digits(out, t.year, 4);
  out.push_back('-');
  put_digits(out, t.month, 2);
  out.push_back('-');
  put_digits(out, t.day, 2);
  out.push_back(separator);
  put_digits(out, t.hour, 2);
  out.push_back(':');
  put_digits(out, t.minute, 2);
  out.push_back(':');
  put_digits(out, t.second, 2);
  out.push_back('.');
  put_digits(out, t.microsecond / 1000, 3);
  // The last three digits appear only when not zero: 120000 gives ".120", 5 gives ".000005".
  if (int micros = t.microsecond % 1000; micros != 0) put_digits(out, micros, 3);
  return out;
}

}  // namespace

local_time to_local_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = time_point_cast<microseconds>(t).time_since_epoch().count();
  std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  long micro = static_cast<long>(us % 1000000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1
  // microsecond becomes second -1 and 999999.
  if (micro < 0) {
    micro += 1000000;
    --seconds;
  }
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micro)};
}

std::string iso_time_text(const local_time& t) { return time_text(t, 'T'); }
std::string plain_time_text(const local_time& t) { return time_text(t, ' '); }

std::string elapsed_text(std::chrono::microseconds elapsed) {
  // A negative duration is shown as zero, which also keeps put_digits within its precondition.
  long long us = elapsed.count() < 0 ? 0 : elapsed.count();
  std::string out;
  // Hours are neither padded nor wrapped: 3661000001 microseconds give "1:01:01.000001".
  put_digits(out, static_cast<long>(us / 3600000000LL), 1);
  out.push_back(':');
  put_digits(out, static_cast<long>(us / 60000000LL % 60), 2);
  out.push_back(':');
  put_digits(out, static_cast<long>(us / 1000000LL % 60), 2);
  out.push_back('.');
  put_digits(out, static_cast<long>(us % 1000000LL), 6);
  return out;
}

std::string request_log_line(const local_time& start, std::chrono::microseconds elapsed, std::string_view method,
                             int status, std::string_view path_and_query) {
  std::string out = iso_time_text(start);
  out.push_back(' ');
  std::string e = elapsed_text(elapsed);
  // Right-aligned to 15 characters, which fits two-digit hours; the method below is left-aligned
  // to 7. Longer texts push the rest along.
  if (e.size() < 15) out.append(15 - e.size(), ' ');
  out += e;
  out.push_back(' ');
  out += method;
  if (method.size() < 7) out.append(7 - method.size(), ' ');
  out += " [";
  out += std::to_string(status);
  out += "] ";
  out += path_and_query;
  return out;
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
  // The block's own lines already end with a newline, so this one leaves a blank line after the
  // entry.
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

}  // namespace ruelle::http
