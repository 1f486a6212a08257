/*
 * Defines the record that a plan-usage reading produces and the names it has in JSON. A PlanUsage
 * holds the provider, a state and a list of PlanWindow entries. The Mapping specialisations at the
 * end pair the members and enum values with their JSON names, and to_json writes the records by
 * them. They must be visible before the first code that uses them for these types.
 */
#pragma once
// One provider's plan-usage reading, as the footer shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/json_record.hpp"
#include "core/unix_secs.hpp"

namespace tarn::usage {

using tarn_core::UnixSecs;
using tarn_core::agents::HarnessId;

enum class WindowKind { Session, Weekly, Monthly, Other };

// The tests fill this by position. Swapping minutes and used_percent would still compile there and
// silently exchange the two numbers.
struct PlanWindow {
  WindowKind kind = WindowKind::Other;
  // Empty when the length is unknown; the Codex reader then sets the kind to Other.
  std::optional<std::uint32_t> minutes;
  std::uint32_t used_percent = 0;
  // Empty when no usable time was reported, which is different from a reset at second 0.
  std::optional<UnixSecs> resets_at;
  friend bool operator==(const PlanWindow&, const PlanWindow&) = default;
};

// In a Codex record, Ready comes with at least one window, Unavailable with a reason, and
// SignInNeeded with neither.
enum class PlanUsageState { Ready, SignInNeeded, Unavailable };

// Records are built with designated initialisers, which must follow the order of declaration, so
// moving a member breaks the code that builds them.
struct PlanUsage {
  // The default is a real provider, so whoever builds a record has to set this.
  HarnessId harness = HarnessId::Claude;
  std::optional<std::string> plan;
  PlanUsageState state = PlanUsageState::Unavailable;
  std::optional<std::string> reason;
  std::vector<PlanWindow> windows;
  UnixSecs observed_at = 0;
  // Compares observed_at too: two readings with the same numbers taken at different seconds are
  // not equal.
  friend bool operator==(const PlanUsage&, const PlanUsage&) = default;
};

/// The kind of a window `minutes` long.
WindowKind kind_for_minutes(std::uint32_t minutes);

/// A reported percentage as a whole number: rounded half away from zero,
/// 0 for zero, negative or non-finite values, held at the 32-bit limit.
std::uint32_t whole_percent(double reported);

/// The answer of `get_plan_usage`: the records as a JSON array.
std::string plan_usage_list_json(const std::vector<PlanUsage>& list);

}  // namespace tarn::usage

template <>
struct tarn_core::json::Mapping<tarn::usage::WindowKind> {
  static constexpr std::string_view name = "WindowKind";
  // These strings are what a reader of the JSON sees; renaming an enum value leaves them alone,
  // changing a string here does not.
  static constexpr auto names = enum_names<tarn::usage::WindowKind>(
      {{tarn::usage::WindowKind::Session, "session"},
       {tarn::usage::WindowKind::Weekly, "weekly"},
       {tarn::usage::WindowKind::Monthly, "monthly"},
       {tarn::usage::WindowKind::Other, "other",
        "A window of a length Tarn does not name; the minutes still say how long it is."}});
};

template <>
struct tarn_core::json::Mapping<tarn::usage::PlanWindow> {
  using T = tarn::usage::PlanWindow;
  static constexpr std::string_view name = "PlanWindow";
  // The keys are written out because they differ from the members, as with used_percent and
  // "usedPercent".
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),
      field("minutes", &T::minutes).doc("How long the window lasts, when the source says."),
      field("usedPercent", &T::used_percent)
          .doc("Share of the window already used, rounded to a whole percent and possibly above 100 when the plan "
               "allows it."),
      field("resetsAt", &T::resets_at).doc("Unix seconds when the window starts over."),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::usage::PlanUsageState> {
  static constexpr std::string_view name = "PlanUsageState";
  static constexpr auto names = enum_names<tarn::usage::PlanUsageState>(
      {{tarn::usage::PlanUsageState::Ready, "ready", "The windows below are what the provider reported."},
       {tarn::usage::PlanUsageState::SignInNeeded, "signInNeeded",
        "The provider is there but not signed in, so there is nothing to read."},
       {tarn::usage::PlanUsageState::Unavailable, "unavailable",
        "Something went wrong; `reason` says what, in the provider's own words where it gave them."}});
};

template <>
struct tarn_core::json::Mapping<tarn::usage::PlanUsage> {
  using T = tarn::usage::PlanUsage;
  static constexpr std::string_view name = "PlanUsage";
  static constexpr auto fields = std::tuple{
      field("harness", &T::harness),
      field("plan", &T::plan).doc("The plan's name as the provider writes it, such as `free` or `plus`."),
      field("state", &T::state),
      field("reason", &T::reason),
      field("windows", &T::windows),
      field("observedAt", &T::observed_at).doc("Unix seconds when these numbers were read."),
  };
};
