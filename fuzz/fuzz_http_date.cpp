// HTTP dates from arbitrary bytes, and from dates this target writes itself. The input is
// read as a date; its first 12 bytes also choose a date's fields (each in a range a little
// wider than the valid one) and its form, written out as text and read too. Checks:
// - the parser takes exactly what a plain reading of the three forms in this target takes,
//   and gives the same instant, counted here from the fields (days from the civil date);
// - a parsed date from year 1000 on is written and read back to the same instant;
// - a failure is one of the two kinds, with the parser's prefix and a span inside the value.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/parse/http_date.h"
#include "src/parse/scanner.h"
#include "src/parse/text_codec.h"

namespace {

using namespace ruelle;
using namespace ruelle::parse;

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr std::array<std::string_view, 7> full_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  if (m == 2) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
  return m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31;
}

// The three forms read again, position by position:
//   rfc850-date  = weekday "," SP 2DIGIT "-" month "-" 2DIGIT SP time SP "GMT"
//   rfc1123-date = wkday "," SP 2DIGIT SP month SP 4DIGIT SP time SP "GMT"
//   asctime-date = wkday SP month SP ( SP 1DIGIT / 2DIGIT ) SP time SP 4DIGIT
//   time         = 2DIGIT ":" 2DIGIT ":" 2DIGIT
// A full weekday name makes it RFC 850, a short one and ", " RFC 1123, else asctime. A
// number may not be followed by another digit; the weekday need not match the date.
class reference_reading {
 public:
  explicit reference_reading(std::string_view value) : v_(value) {}

  std::optional<sys_seconds> read() {
    std::int64_t year;
    unsigned month, day;
    bool full = false;
    for (const auto name : full_days) full = full || word(name);
    if (full) {
      if (!word(", ") || !number(2, day) || !word("-") || !month_name(month) || !word("-")) return std::nullopt;
      unsigned yy;
      if (!number(2, yy) || !word(" ") || !time() || !word(" GMT")) return std::nullopt;
      year = 1900 + yy;
    } else {
      bool named = false;
      for (const auto name : full_days) named = named || word(name.substr(0, 3));
      if (!named) return std::nullopt;
      unsigned y4;
      if (word(", ")) {
        if (!number(2, day) || !word(" ") || !month_name(month) || !word(" ") || !number(4, y4) || !word(" ") ||
            !time() || !word(" GMT"))
          return std::nullopt;
      } else {
        if (!word(" ") || !month_name(month) || !word(" ")) return std::nullopt;
        if (!(word(" ") ? number(1, day) : number(2, day))) return std::nullopt;
        if (!word(" ") || !time() || !word(" ") || !number(4, y4)) return std::nullopt;
      }
      year = y4;
    }
    if (at_ != v_.size() || day == 0 || day > days_in_month(year, month)) return std::nullopt;
    return sys_seconds{std::chrono::seconds{days_from_civil(year, month, day) * 86400 + seconds_}};
  }

 private:
  bool word(std::string_view w) {
    if (v_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool number(std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at_) {
      if (at_ == v_.size() || !is_digit(v_[at_])) return false;
      value = value * 10 + static_cast<unsigned>(v_[at_] - '0');
    }
    return at_ == v_.size() || !is_digit(v_[at_]);
  }
  bool month_name(unsigned& month) {
    for (unsigned i = 0; i < months.size(); ++i) {
      if (word(months[i])) {
        month = i + 1;
        return true;
      }
    }
    return false;
  }
  bool time() {
    unsigned h, m, s;
    if (!number(2, h) || h > 23 || !word(":") || !number(2, m) || m > 59 || !word(":") || !number(2, s) || s > 59)
      return false;
    seconds_ = h * 3600 + m * 60 + s;
    return true;
  }

  std::string_view v_;
  std::size_t at_ = 0;
  std::int64_t seconds_ = 0;
};

// A date in one of the three forms from the first 12 bytes (zero when shorter): form,
// weekday, day (0-39), month (1-12, but 0 or 13 for a wrong name), year (four digits; two
// for RFC 850), hours (0-29), minutes and seconds (0-69).
std::string written_date(const std::uint8_t* data, std::size_t size) {
  std::uint8_t b[12] = {};
  for (std::size_t i = 0; i < sizeof b && i < size; ++i) b[i] = data[i];
  const unsigned weekday = b[1] % 7, day = b[2] % 40, month = b[3] % 14;
  const unsigned year = (b[4] | b[5] << 8) % 10000, hours = b[6] % 30, minutes = b[7] % 70, seconds = b[8] % 70;
  const std::string name = month >= 1 && month <= 12 ? std::string(months[month - 1]) : "Xyz";
  const std::string wkday(full_days[weekday].substr(0, 3));
  char out[96];
  switch (b[0] % 3) {
    case 0:
      std::snprintf(out, sizeof out, "%s, %02u %s %04u %02u:%02u:%02u GMT", wkday.c_str(), day, name.c_str(), year,
                    hours, minutes, seconds);
      break;
    case 1:
      std::snprintf(out, sizeof out, "%s, %02u-%s-%02u %02u:%02u:%02u GMT",
                    std::string(full_days[weekday]).c_str(), day, name.c_str(), year % 100, hours, minutes,
                    seconds);
      break;
    default:
      std::snprintf(out, sizeof out, b[9] & 1 ? "%s %s %2u %02u:%02u:%02u %04u" : "%s %s %02u %02u:%02u:%02u %04u",
                    wkday.c_str(), name.c_str(), day, hours, minutes, seconds, year);
      break;
  }
  return out;
}

void check(std::string_view bytes) {
  const std::optional<sys_seconds> expected = reference_reading(bytes).read();
  sys_seconds t;
  try {
    t = parse::parse_http_date(bytes);
  } catch (const parse::span_error& e) {
    require(!expected);
    require(e.start() <= bytes.size() && e.length() <= bytes.size() - e.start());
    require(e.message().starts_with("Invalid HTTP date: "));
    require(parse::find_invalid_utf8(e.what()) == std::string_view::npos);
    return;
  } catch (const parse::format_error& e) {
    require(!expected);
    require(e.message().starts_with("Invalid HTTP date \""));
    return;
  }
  require(expected == t);
  char buffer[parse::http_date_max_length];
  const std::size_t n = parse::format_http_date(t, buffer, sizeof buffer);
  // Years are written without padding, so only years 1000-9999 come back in the
  // four-digit form the parser requires; 0000-0999 are written shorter.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(t)};
  if (date.year() >= std::chrono::year{1000}) {
    require(n == 29);
    require(parse::parse_http_date(std::string_view(buffer, n)) == t);
  } else {
    require(n < 29);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  check(written_date(data, size));
  return 0;
}
