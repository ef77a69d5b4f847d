// What both stores share: masking of a URL's secrets and the days the reports count in.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <spooler/port_config.hpp>

#include "store.hpp"

namespace zoprt::history {

// The test is case-sensitive and looks only at the scheme; openStore takes a location that fails
// it as an SQLite path.
bool isPostgresUrl(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// The result also serves as a test for secrets: loadStoreConfig compares it with the input, and a
// difference means that the location holds one.
std::string maskedLocation(const std::string& location) {
  if (!isPostgresUrl(location)) return location;
  std::string masked = spooler::redactedUri(location);
  // Also libpq's own name for it in the query, whatever the spooler counts as secret.
  for (const char* key : {"password=", "sslpassword="}) {
    std::size_t at = 0;
    while ((at = masked.find(key, at)) != std::string::npos) {
      // A key counts only at the start of a query parameter. The search for password= also hits
      // the tail of sslpassword=, where the character before is an s; that hit is skipped here and
      // left to the second key.
      if (at > 0 && masked[at - 1] != '?' && masked[at - 1] != '&') {
        at += std::strlen(key);
        continue;
      }
      const std::size_t start = at + std::strlen(key);
      const std::size_t end = masked.find('&', start);
      // ?password=abc&x=1 becomes ?password=***&x=1; without a following & the rest of the text is
      // replaced.
      masked.replace(start, (end == std::string::npos ? masked.size() : end) - start, "***");
      at = start;
    }
  }
  return masked;
}

std::int64_t dayStartMs(std::int64_t ms) {
  constexpr std::int64_t kDay = 86'400'000;
  ms = std::clamp<std::int64_t>(ms, -62'135'596'800'000, 253'402'300'799'999);
  std::int64_t day = ms / kDay;
  // Division truncates toward zero, so a time before 1970 needs one day less: -1 gives day 0 with
  // remainder -1, and the result is -86,400,000.
  if (ms % kDay < 0) --day;
  return day * kDay;
}

std::string timeText(std::int64_t ms) {
  using namespace std::chrono;
  // Years 1 to 9999: a time read from a damaged store stays a date.
  ms = std::clamp<std::int64_t>(ms, -62'135'596'800'000, 253'402'300'799'999);
  const sys_time<milliseconds> t{milliseconds(ms)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return buffer;
}

std::string dayText(std::int64_t ms) { return timeText(ms).substr(0, 10); }

std::optional<std::int64_t> parseTime(const std::string& text) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail[8] = {};
  const int n =
      std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%7s", &y, &mo, &d, &h, &mi, &s, tail);
  const bool dateOnly = text.size() == 10 && n >= 3;
  const bool withTime = text.size() >= 16 && n >= 5 && text[10] == 'T';
  if (!dateOnly && !withTime) return std::nullopt;
  // A suffix after the seconds must be exactly Z; +01:00 there is refused, since the fields are
  // read as UTC.
  if (n == 7 && std::strcmp(tail, "Z") != 0) return std::nullopt;
  if (dateOnly) h = mi = s = 0;
  if (n == 5) s = 0;
  using namespace std::chrono;
  const year_month_day ymd{year(y), month(mo), day(d)};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace zoprt::history
