#pragma once
// The per-key checks of the settings: the table of 38 rows, the tidying and
// check of one value, and the two procedures that run them over a loaded file
// and over a record sent back by the UI.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/json.hpp"

namespace tarn::config {

enum class CheckKind { Text, Flag, WholeNumber, Choice, PlanList, SiteList, LaunchArguments };
enum class TextRule { None, FontFamily, Shell, WorktreesFolder, Instructions };

/// One row of the table of setting checks.
struct CheckRow {
  std::string_view key;
  CheckKind kind;
  std::int64_t min = 0;
  std::int64_t max = 0;
  TextRule text_rule = TextRule::None;
  bool (*choice)(const tarn_core::json::Value&) = nullptr;
  std::string_view message;  // of a failed kind check (unused for whole numbers)
};

/// The 38 rows, in the order issues are reported and new keys are written.
const std::array<CheckRow, 39>& check_rows();

/// Tidies a value by the row's kind (trims texts, drops repeated plans, ...).
tarn_core::json::Value normalize_value(const CheckRow& row, const tarn_core::json::Value& value);

/// Nothing when the tidied value passes (null always does), else the message.
std::optional<std::string> check_value(const CheckRow& row, const tarn_core::json::Value& value,
                                       const std::filesystem::path& home);

/// Nothing when one launch-arguments entry passes, else the message.
std::optional<std::string> check_launch_argument(const tarn_core::json::Value& value);

/// The `usage.thresholds` issue when both thresholds are in range and warnAt
/// is not below criticalAt.
std::optional<ConfigIssue> validate_usage_thresholds(const tarn_core::json::Value& tree);

/// The record and issues of a parsed settings file: each bad member keeps its
/// default and is reported; everything else applies.
struct MergedSettings {
  AppConfig config;
  std::vector<ConfigIssue> issues;
};
MergedSettings merge_file_over_defaults(const tarn_core::json::Value& document, const std::filesystem::path& home);

/// The record's tidied full-form tree and every failed check of it.
struct CheckedRecord {
  tarn_core::json::Value tree;
  std::vector<ConfigIssue> issues;
};
CheckedRecord check_changed_record(const AppConfig& config, const std::filesystem::path& home);

/// The value at a dotted key, or null pointer when any part is missing.
const tarn_core::json::Value* value_at(const tarn_core::json::Value& document, std::string_view dotted_key);

/// Sets `value` at the dotted key (creating or replacing enclosing objects),
/// or, given nothing, removes it and every enclosing object left empty.
void set_or_remove_at(tarn_core::json::Object& document, std::string_view dotted_key,
                      std::optional<tarn_core::json::Value> value);

}  // namespace tarn::config
