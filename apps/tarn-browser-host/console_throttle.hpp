#pragma once
// Keeps a page that floods its console from burying Chromium. Chromium
// passes DevTools messages on slower than a page can log, so past a point
// they pile up in its memory with every answer, new pages' included, behind
// them. Then the page's console reports go off; what it logs meanwhile waits
// in its own store, which keeps the newest. Once the pile has gone the store
// is sampled now and then (reports on and at once off again, which gives
// back what it holds) until a sample shows the page calm, and reports go on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "log_queue.hpp"

namespace tarn_browser_host {

/// More than this in a second, or one message that comes this late after
/// the page logged it, pauses the reports.
inline constexpr std::chrono::seconds kConsoleWindow{1};
inline constexpr std::size_t kConsoleEventsPerSecond = 1000;
inline constexpr std::size_t kConsoleBytesPerSecond = 8u << 20;
inline constexpr std::chrono::milliseconds kConsoleLag{500};
/// The first sample comes a second after the pile has gone; while samples
/// come back full the wait doubles, up to 8 seconds.
inline constexpr std::chrono::seconds kFirstSample{1};
inline constexpr std::chrono::seconds kLongestSampleWait{8};
/// A sample this large shows a store that filled up: the page floods still.
inline constexpr std::size_t kFullSampleEvents = 500;
inline constexpr std::size_t kFullSampleBytes = 2u << 20;

/// The time, and the time of day as the page's timestamps count it:
/// milliseconds since 1970.
struct ConsoleClocks {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<double()> wall_ms = [] {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()) /
           1000.0;
  };
};

class ConsoleThrottle {
 public:
  /// Sends one DevTools call of the page; `answered` (may be empty) runs
  /// when its answer, or its refusal, has come.
  using Call = std::function<void(std::string method, std::function<void()> answered)>;

  /// `gap` tells the page's log that messages may be missing before the next.
  ConsoleThrottle(Call call, std::function<void()> gap, ConsoleClocks clocks)
      : call_(std::move(call)), gap_(std::move(gap)), clocks_(std::move(clocks)) {}
  ConsoleThrottle(Call call, std::function<void()> gap) : ConsoleThrottle(std::move(call), std::move(gap), ConsoleClocks{}) {}

  /// One console report of `bytes`, which the page logged at `logged_at`
  /// (milliseconds since 1970) when that is known.
  void reported(std::size_t bytes, std::optional<double> logged_at);

  /// When `tick` is due next; none while nothing waits for a time.
  std::optional<Clock::time_point> next_tick() const { return sample_at_; }
  void tick();

  bool reporting() const { return state_ == State::Reporting; }

 private:
  enum class State { Reporting, Draining, Waiting, Sampling };
  void pause();
  void wait_for_sample();
  void sampled();

  Call call_;
  std::function<void()> gap_;
  ConsoleClocks clocks_;
  State state_ = State::Reporting;
  Clock::time_point window_{};
  std::size_t events_ = 0;
  std::size_t bytes_ = 0;
  std::chrono::seconds wait_ = kFirstSample;
  std::optional<Clock::time_point> sample_at_;
  double reporting_since_ms_ = 0;  // messages logged before were given back by the store, late by design
};

}  // namespace tarn_browser_host
