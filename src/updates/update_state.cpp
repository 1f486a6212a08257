/*
 * Turns raw numbers into the text and percentages of an update status. Both time functions end in
 * format_utc, which does the range check and the calendar arithmetic, while progress_percent
 * stands alone. Nothing here keeps state.
 */
#include "updates/update_state.hpp"

#include <fmt/format.h>

#include <limits>

namespace tarn::updates {

std::optional<std::uint32_t> progress_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Multiplying before dividing keeps the precision: 999 of 1000 gives 99900 / 1000 = 99. Past
  // kMax / 100 the product would wrap, so it is pinned at kMax.
  const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
  const std::uint64_t percent = scaled / *total;
  return static_cast<std::uint32_t>(percent > 100 ? 100 : percent);
}

namespace {

// Expects 0 to 999'999'999. The padding keeps leading zeros: 7 gives ".000000007".
std::string fraction_of(std::int64_t nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::optional<std::string> format_utc(std::int64_t seconds, std::int64_t nanos) {
  using namespace std::chrono;
  // Years 0 to 9999, the range RFC 3339 can write.
  if (seconds < -62167219200 || seconds > 253402300799) return std::nullopt;
  // floor, unlike a cast, rounds down before 1970 too: second -1 falls on 1969-12-31 and leaves a
  // clock of 23:59:59.
  const sys_days day{floor<days>(sys_seconds{seconds * 1s})};
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  const hh_mm_ss clock{sys_seconds{seconds * 1s} - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", year, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count(), fraction_of(nanos));
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(time.time_since_epoch());
  // Rounding down keeps the remainder from going negative: half a second before the epoch is -1
  // whole second plus 500'000'000 ns.
  const auto whole = floor<seconds>(since);
  return format_utc(whole.count(), (since - whole).count()).value_or("");
}

std::optional<std::string> rfc3339_utc_seconds(std::int64_t seconds) { return format_utc(seconds, 0); }

}  // namespace tarn::updates
