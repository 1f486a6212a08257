/*
 * Decides who answers a message by asking the service once per call, and manages the key file that
 * this needs. decide() goes from the cheap checks to the request: switch, key, number of
 * candidates, then ask_for_decision(), which builds the question, sends it and turns the answer or
 * its error into a RoutingDecision. run_test() takes the same path with a fixed question, but with
 * a longer limit and without the switch or the certainty threshold. No key or answer is kept in
 * memory between calls.
 */
#include "bots/engines/jev/jev_decider.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <variant>

#include "bots/engines/jev/jev_answer.hpp"
#include "bots/engines/jev/jev_exchange.hpp"
#include "bots/engines/jev/jev_key.hpp"
#include "bots/engines/jev/jev_request.hpp"
#include "core/log.hpp"

namespace tarn::bots::jev {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::jev_decider";
constexpr std::chrono::milliseconds kRoutingLimit = 1500ms;
constexpr std::chrono::milliseconds kTestLimit = 10s;
// The lowest probability that is acted on: 0.6 itself passes, 0.59 becomes a Skip.
constexpr double kSureEnough = 0.6;

// Lia and Tomas in a room called "test", asked about a message that names Lia.
RoutingQuestion test_question() {
  return RoutingQuestion{.room = "test",
                         .humans = {"Person"},
                         .candidates = {{.id = "lia", .name = "Lia", .summary = {}, .team = std::nullopt},
                                        {.id = "tomas", .name = "Tomas", .summary = {}, .team = std::nullopt}},
                         .history = {},
                         .author = "Person",
                         .text = "Lia, are you there?"};
}

// The choices sent with the request are also those the answer is checked against, so an id that
// was not offered ends as "malformed".
RoutingDecision ask_for_decision(std::string_view key, const RoutingQuestion& question) {
  const RoutingRequest request = routing_request(question);
  auto answer = ask_jev(key, request.body, kRoutingLimit);
  if (!answer) return routing::Skip{std::move(answer.error())};
  auto picked = read_answer(*answer, request.choices);
  if (!picked) return routing::Skip{"malformed"};
  if (picked->probability < kSureEnough) return routing::Skip{"not sure"};
  if (picked->choice == kEveryone) return routing::Everyone{picked->probability};
  return routing::One{std::move(picked->choice), picked->probability};
}

// Measured on the steady clock, so a change of the system time cannot distort it.
std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

JevDecider::JevDecider(std::filesystem::path home, std::function<bool()> enabled)
    : key_path_(std::move(home) / kKeyFile), enabled_(std::move(enabled)) {}

RoutingDecision JevDecider::decide(const RoutingQuestion& question) {
  // An empty function counts as switched off; calling it would throw.
  if (!enabled_ || !enabled_()) return routing::Off{};
  const auto key = load_key();
  if (!key) return routing::Off{};
  // Checked after the key, so without a key even a lone candidate gives Off, not Skip.
  if (question.candidates.size() < 2) return routing::Skip{"nothing to choose"};
  const auto start = Clock::now();
  RoutingDecision decision = ask_for_decision(*key, question);
  // Points into `decision`, so the reason must be logged before the decision is returned.
  const auto* skipped = std::get_if<routing::Skip>(&decision);
  tarn_core::log::info(kLogTarget, "jev routing took {} ms: {}", elapsed_ms(start),
                       skipped ? std::string_view(skipped->reason) : std::string_view("picked"));
  return decision;
}

std::optional<std::string> JevDecider::load_key() const { return read_key_file(key_path_); }

JevStatus JevDecider::status() const { return JevStatus{.configured = load_key().has_value()}; }

std::expected<JevStatus, std::string> JevDecider::save_key(std::string_view key) const {
  if (auto written = write_key_file(key_path_, key); !written) return std::unexpected(std::move(written.error()));
  // Reads the file back, so the answer tells what the next decide() will find, not what was passed
  // in.
  return status();
}

std::expected<JevStatus, std::string> JevDecider::clear_key() const {
  if (auto removed = remove_key_file(key_path_); !removed) return std::unexpected(std::move(removed.error()));
  return status();
}

JevTest JevDecider::run_test() const {
  const auto key = load_key();
  if (!key) return JevTest{.ok = false, .latency_ms = 0, .reason = "no key saved"};
  const RoutingRequest request = routing_request(test_question());
  const auto start = Clock::now();
  auto answer = ask_jev(*key, request.body, kTestLimit);
  // Just whether the answer can be read counts. A choice at 0.5, which decide() would skip as "not
  // sure", still passes the test.
  const bool usable = answer && read_answer(*answer, request.choices).has_value();
  constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
  // Clamped before the cast, since a larger value would wrap around to a small latency.
  const auto latency = static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed_ms(start), 0, kMost));
  if (!answer) return JevTest{.ok = false, .latency_ms = latency, .reason = std::move(answer.error())};
  if (!usable) return JevTest{.ok = false, .latency_ms = latency, .reason = "malformed"};
  return JevTest{.ok = true, .latency_ms = latency, .reason = std::nullopt};
}

}  // namespace tarn::bots::jev
