/*
 * Pins the exact JSON text of the update phases, the edges of the percentage and the shapes of the
 * UTC time text. The first two tests run tables of cases through a single check; the third adds
 * small offsets to one fixed time.
 */
#include "updates/update_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/json.hpp"
#include "updates/update_events.hpp"

namespace tarn::updates {
namespace {

namespace json = tarn_core::json;

TEST(UpdateState, JsonFormsWriteEveryMemberInOrder) {
  // Literal strings catch a changed key order, tag or null, which a round trip through the same
  // mapping could miss.
  const struct {
    UpdatePhase phase;
    const char* json;
  } cases[] = {
      {phase::Idle{}, R"({"kind":"idle"})"},
      {phase::Unsupported{}, R"({"kind":"unsupported"})"},
      {phase::UpToDate{}, R"({"kind":"upToDate"})"},
      {phase::Available{"1.2.0", std::nullopt, std::nullopt}, R"({"kind":"available","version":"1.2.0","notes":null,"date":null})"},
      {phase::Available{"1.2.0", "Fixes.\nMore.", "2026-01-02T06:04:05+00:00"},
       R"({"kind":"available","version":"1.2.0","notes":"Fixes.\nMore.","date":"2026-01-02T06:04:05+00:00"})"},
      {phase::Downloading{"1.2.0", std::nullopt}, R"({"kind":"downloading","version":"1.2.0","percent":null})"},
      {phase::Downloading{"1.2.0", 42}, R"({"kind":"downloading","version":"1.2.0","percent":42})"},
      {phase::ReadyToRestart{"1.2.0"}, R"({"kind":"readyToRestart","version":"1.2.0"})"},
      {phase::Failed{}, R"({"kind":"failed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_json(c.phase), c.json);
  // The event wraps the status under "status", so this covers all three levels of nesting at once.
  EXPECT_EQ(json::to_json(UpdateStatusChanged{UpdateStatus{"0.9.18", std::nullopt, phase::Idle{}}}),
            R"({"status":{"currentVersion":"0.9.18","checkedAt":null,"phase":{"kind":"idle"}}})");
}

TEST(UpdateState, ProgressPercentRoundsDownAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::optional<std::uint32_t> percent;
  } cases[] = {
      {0, 1000, 0},     {999, 1000, 99},       {1000, 1000, 100}, {5000, 1000, 100},
      {5, 0, std::nullopt}, {5, std::nullopt, std::nullopt}, {kMax - 1, 1000, 100}, {kMax / 2, kMax, 1},  // the product saturates, never wraps
  };
  // The streamed value names the failing row by its received count.
  for (const auto& c : cases) EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received;
}

TEST(UpdateState, TimesAreUtcWithTheShortestWholeFraction) {
  using namespace std::chrono;
  // Built from calendar parts, so the expected text can be checked by eye.
  const sys_seconds base{sys_days{year{2026} / 12 / 28}.time_since_epoch() + 21h + 5min + 9s};
  EXPECT_EQ(rfc3339_utc(base), "2026-12-28T21:05:09+00:00");
  // The group of three digits is kept whole: 120 ms gives .120, not .12.
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2026-12-28T21:05:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + 1us), "2026-12-28T21:05:09.000001+00:00");
  EXPECT_EQ(rfc3339_utc(base + 7ns), "2026-12-28T21:05:09.000000007+00:00");
  EXPECT_EQ(rfc3339_utc_seconds(0), "1970-01-01T00:00:00+00:00");
  // One second past 9999-12-31T23:59:59, the last second accepted.
  EXPECT_EQ(rfc3339_utc_seconds(253402300800), std::nullopt);  // year 10000
}

}  // namespace
}  // namespace tarn::updates
