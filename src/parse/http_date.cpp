#include "src/parse/http_date.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "src/parse/scanner.h"

namespace ruelle::parse {

namespace {

constexpr std::size_t npos = std::u32string_view::npos;

constexpr std::array<std::string_view, 7> short_weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- Writing ------------------------------------------------------------------------

struct civil_date {
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// Days since 1970-01-01 to a proleptic Gregorian date, over the whole int64 range of
// days that seconds can reach (std::chrono::year stops at 32767).
civil_date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

char* put2(char* p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* put_text(char* p, std::string_view s) {
  for (char c : s) *p++ = c;
  return p;
}

char* put_year(char* p, std::int64_t year) {
  // Work on the magnitude as unsigned so the most negative value needs no special case.
  std::uint64_t magnitude = static_cast<std::uint64_t>(year);
  if (year < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// ---- Reading ------------------------------------------------------------------------

std::size_t match_digits(std::u32string_view rest) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= U'0' && rest[n] <= U'9') ++n;
  return n == 0 ? npos : n;
}

// The first alternative that matches at the start, as an alternation of plain words does.
template <std::size_t N>
std::size_t match_word(std::u32string_view rest, const std::array<std::u32string_view, N>& words) {
  for (auto word : words) {
    if (rest.starts_with(word)) return word.size();
  }
  return npos;
}

constexpr std::array<std::u32string_view, 12> month_words = {U"Jan", U"Feb", U"Mar", U"Apr", U"May", U"Jun",
                                                             U"Jul", U"Aug", U"Sep", U"Oct", U"Nov", U"Dec"};
constexpr std::array<std::u32string_view, 7> short_weekday_words = {U"Mon", U"Tue", U"Wed", U"Thu",
                                                                    U"Fri", U"Sat", U"Sun"};
constexpr std::array<std::u32string_view, 7> full_weekday_words = {
    U"Monday", U"Tuesday", U"Wednesday", U"Thursday", U"Friday", U"Saturday", U"Sunday"};

const pattern digits_pattern{R"(\d+)", &match_digits};
const pattern month_pattern{"Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec",
                            [](std::u32string_view rest) { return match_word(rest, month_words); }};
const pattern short_weekday_pattern{
    "Mon|Tue|Wed|Thu|Fri|Sat|Sun", [](std::u32string_view rest) { return match_word(rest, short_weekday_words); }};
const pattern full_weekday_pattern{"Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday",
                                   [](std::u32string_view rest) { return match_word(rest, full_weekday_words); }};

// A number is the longest run of digits here, and it must have exactly `count` of them;
// a wrong count marks the run.
int read_number(value_scanner& s, std::size_t count) {
  s.expect(digits_pattern);
  const std::u32string_view digits = s.last_match();
  if (digits.size() != count) {
    s.fail("expected a " + std::to_string(count) + "-digit number.");
  }
  int value = 0;
  for (char32_t c : digits) value = value * 10 + static_cast<int>(c - U'0');
  return value;
}

unsigned read_month(value_scanner& s) {
  s.expect(month_pattern);
  const std::u32string_view name = s.last_match();
  for (unsigned i = 0; i < month_words.size(); ++i) {
    if (name == month_words[i]) return i + 1;
  }
  return 0;  // unreachable: the pattern matched one of the names
}

struct fields {
  int year = 0;
  unsigned month = 0;
  int day = 0;
  int hours = 0, minutes = 0, seconds = 0;
};

//   time = 2DIGIT ":" 2DIGIT ":" 2DIGIT, each range checked right after its number.
void read_time(value_scanner& s, fields& f) {
  f.hours = read_number(s, 2);
  if (f.hours >= 24) s.fail("hours may not be greater than 24.");
  s.expect(U":");
  f.minutes = read_number(s, 2);
  if (f.minutes >= 60) s.fail("minutes may not be greater than 60.");
  s.expect(U":");
  f.seconds = read_number(s, 2);
  if (f.seconds >= 60) s.fail("seconds may not be greater than 60.");
}

//   rfc850-date  = weekday "," SP 2DIGIT "-" month "-" 2DIGIT SP time SP "GMT"
//   rfc1123-date = wkday "," SP 2DIGIT SP month SP 4DIGIT SP time SP "GMT"
//   asctime-date = wkday SP month SP ( SP 1DIGIT / 2DIGIT ) SP time SP 4DIGIT
// (RFC 2616 §3.3.1). The form is chosen by the weekday: a full name is RFC 850; a short
// name followed by ", " is RFC 1123; any other short name is asctime.
fields read_fields(value_scanner& s) {
  fields f;
  if (s.scan(full_weekday_pattern)) {
    s.expect(U", ");
    f.day = read_number(s, 2);
    s.expect(U"-");
    f.month = read_month(s);
    s.expect(U"-");
    f.year = 1900 + read_number(s, 2);
    s.expect(U" ");
    read_time(s, f);
    s.expect(U" GMT");
  } else {
    s.expect(short_weekday_pattern);
    if (s.scan(U", ")) {
      f.day = read_number(s, 2);
      s.expect(U" ");
      f.month = read_month(s);
      s.expect(U" ");
      f.year = read_number(s, 4);
      s.expect(U" ");
      read_time(s, f);
      s.expect(U" GMT");
    } else {
      s.expect(U" ");
      f.month = read_month(s);
      s.expect(U" ");
      f.day = s.scan(U" ") ? read_number(s, 1) : read_number(s, 2);
      s.expect(U" ");
      read_time(s, f);
      s.expect(U" ");
      f.year = read_number(s, 4);
    }
  }
  s.expect_end();
  return f;
}

sys_seconds read_http_date(value_scanner& s) {
  const fields f = read_fields(s);
  const std::chrono::year_month_day date{std::chrono::year{f.year}, std::chrono::month{f.month},
                                         std::chrono::day{static_cast<unsigned>(f.day)}};
  // Days 1-99 only reach here; any that the month lacks would roll over into another month.
  if (!date.ok()) {
    s.fail_format("invalid day '" + std::to_string(f.day) + "' for month '" + std::to_string(f.month) + "'.");
  }
  return std::chrono::sys_days{date} + std::chrono::hours{f.hours} + std::chrono::minutes{f.minutes} +
         std::chrono::seconds{f.seconds};
}

}  // namespace

std::size_t format_http_date(std::chrono::sys_seconds t, char* out, std::size_t size) {
  // Longest text: "Mon, 01 Jan " + "-" + 19 year digits + " 00:00:00 GMT".
  char buffer[48];
  const std::int64_t seconds = t.time_since_epoch().count();
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const civil_date date = civil_from_days(days);
  // 1970-01-01 was a Thursday; the modulo is taken so that it is never negative.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7 + 4) % 7);

  char* p = buffer;
  p = put_text(p, short_weekdays[weekday]);
  p = put_text(p, ", ");
  p = put2(p, date.day);
  *p++ = ' ';
  p = put_text(p, month_names[date.month - 1]);
  *p++ = ' ';
  p = put_year(p, date.year);
  *p++ = ' ';
  p = put2(p, static_cast<unsigned>(rest / 3600));
  *p++ = ':';
  p = put2(p, static_cast<unsigned>(rest / 60 % 60));
  *p++ = ':';
  p = put2(p, static_cast<unsigned>(rest % 60));
  p = put_text(p, " GMT");

  const auto length = static_cast<std::size_t>(p - buffer);
  if (length > size) throw std::length_error("format_http_date: buffer too small");
  for (std::size_t i = 0; i < length; ++i) out[i] = buffer[i];
  return length;
}

std::string format_http_date(std::chrono::sys_time<std::chrono::microseconds> t) {
  char buffer[http_date_max_length];
  const std::size_t n = format_http_date(std::chrono::floor<std::chrono::seconds>(t), buffer, sizeof buffer);
  return std::string(buffer, n);
}

namespace {

// The two-digit number at `at`, or -1 when either character is not a digit.
int two_digits(std::string_view text, std::size_t at) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -100; };
  const int value = digit(at) * 10 + digit(at + 1);
  return value < 0 ? -1 : value;
}

// The index of the three-letter name at `text` among `names`, or names.size(). Compared
// letter by letter: this runs for every conditional request.
template <std::size_t N>
std::size_t index_of_name(const std::array<std::string_view, N>& names, const char* text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i][0] == text[0] && names[i][1] == text[1] && names[i][2] == text[2]) return i;
  return N;
}

// The form nearly every client sends, "Sun, 06 Nov 1994 08:49:37 GMT", read in place
// when it is well formed and names a real date and time. Anything else, right or wrong,
// is left to the grammar, which gives the same instant or the exact failure.
std::optional<sys_seconds> read_usual_form(std::string_view v) {
  if (v.size() != 29 || v.substr(3, 2) != ", " || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' || v[19] != ':' ||
      v[22] != ':' || v.substr(25) != " GMT")
    return std::nullopt;
  if (index_of_name(short_weekdays, v.data()) == short_weekdays.size()) return std::nullopt;
  const std::size_t month = index_of_name(month_names, v.data() + 8);
  const int day = two_digits(v, 5), century = two_digits(v, 12), year = two_digits(v, 14);
  const int hours = two_digits(v, 17), minutes = two_digits(v, 20), seconds = two_digits(v, 23);
  if (month == month_names.size() || day < 0 || century < 0 || year < 0 || hours < 0 || hours >= 24 ||
      minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{century * 100 + year},
                                         std::chrono::month{static_cast<unsigned>(month + 1)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date} + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
         std::chrono::seconds{seconds};
}

}  // namespace

sys_seconds parse_http_date(std::string_view value) {
  if (const auto usual = read_usual_form(value)) return *usual;
  return run_parser("HTTP date", latin1_chars(value), read_http_date);
}

}  // namespace ruelle::parse
