/*
 * Models an update as one value out of eight phase types, held in a variant and wrapped with the
 * program version and the time of the last check. Every type compares by value. The Mapping
 * specialisations in the second half describe the JSON form: each phase lists its own fields,
 * UpdatePhase adds the tag that tells the phases apart, and UpdateStatus nests the phase under its
 * own key. A change to a phase therefore usually touches its struct, the variant and the mapping
 * together.
 */
#pragma once
// Where the self-update of the running copy stands, as the screen reads it,
// and the arithmetic of the download percentage.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json_record.hpp"

namespace tarn::updates {

namespace phase {
// The type itself is the information, so two values are always equal. The operator is still
// required: comparing two variants compares the alternatives they hold, and UpdateStatus defaults
// its own comparison on top of that.
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
// The two optional members are written as null when unset, not left out, so a reader finds the
// same keys in both cases.
struct Available {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
  std::string version;
  // Holds the same type that progress_percent returns, so a download without a known total fits
  // here as none and becomes null in JSON.
  std::optional<std::uint32_t> percent;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct ReadyToRestart {
  std::string version;
  friend bool operator==(const ReadyToRestart&, const ReadyToRestart&) = default;
};
struct Failed {
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace phase

// A struct of its own, not an alias, so that Mapping can be specialised for this name instead of
// for a bare std::variant. The inherited constructors let a phase such as phase::Idle{} convert
// straight into it. The order of the alternatives matters: the list of JSON names below follows
// it.
struct UpdatePhase : std::variant<phase::Unsupported, phase::Idle, phase::Checking, phase::UpToDate,
                                  phase::Available, phase::Downloading, phase::ReadyToRestart, phase::Failed> {
  using variant::variant;
};

struct UpdateStatus {
  std::string current_version;
  // None is written as null.
  std::optional<std::string> checked_at;
  UpdatePhase phase;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

/// Whole percent of `received` out of `total`, capped at 100; none without a
/// total or with a total of 0.
std::optional<std::uint32_t> progress_percent(std::uint64_t received, std::optional<std::uint64_t> total);

/// RFC 3339 in UTC with the offset "+00:00": a fraction of 3, 6 or 9 digits,
/// the fewest that hold the nanoseconds, and none at a whole second.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

/// The same form for whole seconds since the epoch; none outside years 0 to 9999.
std::optional<std::string> rfc3339_utc_seconds(std::int64_t seconds);

}  // namespace tarn::updates

// An empty field tuple means that the phase adds nothing beside its tag: the whole JSON form is
// {"kind":"unsupported"}.
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::Unsupported> {
  static constexpr std::string_view name = "Unsupported";
  static constexpr std::string_view doc = "This copy cannot replace itself, so Tarn does not look for updates.";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::Idle> {
  static constexpr std::string_view name = "Idle";
  static constexpr std::string_view doc = "Nothing has been checked yet, or checks are off.";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::Checking> {
  static constexpr std::string_view name = "Checking";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::UpToDate> {
  static constexpr std::string_view name = "UpToDate";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::Available> {
  using T = tarn::updates::phase::Available;
  static constexpr std::string_view name = "Available";
  // The order of the tuple is the order of the keys in the JSON text, which the tests compare
  // literally.
  static constexpr auto fields = std::tuple{field("version", &T::version), field("notes", &T::notes),
                                            field("date", &T::date).doc("RFC 3339, when the release was published.")};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::Downloading> {
  using T = tarn::updates::phase::Downloading;
  static constexpr std::string_view name = "Downloading";
  static constexpr auto fields = std::tuple{
      field("version", &T::version),
      field("percent", &T::percent).doc("`None` while the size of the download is unknown.")};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::ReadyToRestart> {
  using T = tarn::updates::phase::ReadyToRestart;
  static constexpr std::string_view name = "ReadyToRestart";
  static constexpr std::string_view doc = "Installed. The new version runs after a restart.";
  static constexpr auto fields = std::tuple{field("version", &T::version)};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::phase::Failed> {
  static constexpr std::string_view name = "Failed";
  static constexpr std::string_view doc = "The last check or install failed. The reason is in the log.";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::UpdatePhase> {
  static constexpr std::string_view name = "UpdatePhase";
  static constexpr std::string_view doc = "Where an update stands. The screen shows each case in its own words.";
  // Internal tagging puts the tag in the same object as the fields of the phase, as in
  // {"kind":"readyToRestart","version":"1.2.0"}. A phase must therefore not have a field called
  // "kind" itself.
  static constexpr auto tagging = internally_tagged("kind");
  // Listed in the order of the variant's alternatives: UpToDate has index 3 and so does
  // "upToDate". Adding, removing or moving a phase needs the same change here, or phases would go
  // out under the wrong name.
  static constexpr std::array<std::string_view, 8> names = {
      "unsupported", "idle", "checking", "upToDate", "available", "downloading", "readyToRestart", "failed"};
};
template <>
struct tarn_core::json::Mapping<tarn::updates::UpdateStatus> {
  using T = tarn::updates::UpdateStatus;
  static constexpr std::string_view name = "UpdateStatus";
  // The keys are camelCase and differ from the member names, so renaming a member leaves the JSON
  // unchanged, while renaming a key changes what readers receive.
  static constexpr auto fields = std::tuple{
      field("currentVersion", &T::current_version),
      field("checkedAt", &T::checked_at).doc("RFC 3339, when the last check finished."), field("phase", &T::phase)};
};
