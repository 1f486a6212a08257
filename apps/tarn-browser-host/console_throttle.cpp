#include "console_throttle.hpp"

#include <algorithm>

namespace tarn_browser_host {

void ConsoleThrottle::reported(std::size_t bytes, std::optional<double> logged_at) {
  if (state_ == State::Sampling) {
    ++events_;
    bytes_ += bytes;
    return;
  }
  if (state_ != State::Reporting) return;
  const auto now = clocks_.now();
  if (now - window_ >= kConsoleWindow) {
    window_ = now;
    events_ = 0;
    bytes_ = 0;
  }
  ++events_;
  bytes_ += bytes;
  const bool late = logged_at && *logged_at >= reporting_since_ms_ &&
                    clocks_.wall_ms() - *logged_at > double(kConsoleLag.count());
  if (late || events_ > kConsoleEventsPerSecond || bytes_ > kConsoleBytesPerSecond) pause();
}

void ConsoleThrottle::pause() {
  state_ = State::Draining;
  wait_ = kFirstSample;
  // The answer comes after every report made before it: then the pile has gone.
  call_("Runtime.disable", [this] { wait_for_sample(); });
  // What was reported already is not given back again.
  call_("Runtime.discardConsoleEntries", {});
}

void ConsoleThrottle::wait_for_sample() {
  state_ = State::Waiting;
  sample_at_ = clocks_.now() + wait_;
}

void ConsoleThrottle::tick() {
  if (state_ != State::Waiting || !sample_at_ || clocks_.now() < *sample_at_) return;
  state_ = State::Sampling;
  sample_at_.reset();
  events_ = 0;
  bytes_ = 0;
  // The store keeps only the newest: what came before them may be gone.
  gap_();
  call_("Runtime.enable", {});
  call_("Runtime.disable", [this] { sampled(); });
  call_("Runtime.discardConsoleEntries", {});
}

void ConsoleThrottle::sampled() {
  if (events_ >= kFullSampleEvents || bytes_ >= kFullSampleBytes) {
    wait_ = std::min(wait_ * 2, kLongestSampleWait);
    return wait_for_sample();
  }
  // Calm: reports go on, and the store gives back what came since the sample.
  state_ = State::Reporting;
  window_ = clocks_.now();
  events_ = 0;
  bytes_ = 0;
  reporting_since_ms_ = clocks_.wall_ms();
  call_("Runtime.enable", {});
}

}  // namespace tarn_browser_host
