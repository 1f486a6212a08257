#include "core/unix_secs.hpp"

#include <gtest/gtest.h>

namespace tarn_core::unix_secs {
namespace {

using namespace std::chrono;

TEST(UnixSecs, Boundaries) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point time;
    UnixSecs want;
  };
  const Case cases[] = {
      {epoch, 0},
      {epoch + milliseconds(999), 0},
      {epoch - seconds(1), 0},
      {epoch + milliseconds(1999), 1},
      {epoch + seconds(4'294'967'295LL), 4'294'967'295u},
      {epoch + seconds(4'294'967'296LL) + hours(24 * 365), 4'294'967'295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secs_of(c.time), c.want) << c.time.time_since_epoch().count();
  }
}

TEST(UnixSecs, NowIsTheWallClock) {
  const auto before = secs_of(system_clock::now());
  const auto now = now_secs();
  EXPECT_GE(now, before);
  EXPECT_GT(now, 1'600'000'000u);
}

}  // namespace
}  // namespace tarn_core::unix_secs
