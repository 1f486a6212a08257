#pragma once
// What the diff view draws of a file's two texts: the changed lines with a
// few unchanged ones around them, and the long unchanged stretches between
// as counts. A few edits in a large file make a small answer, so the page
// neither reads nor diffs the whole texts to show them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/changes/change_records.hpp"
#include "core/json_record.hpp"

namespace tarn_core::changes {

/// Unchanged lines shown on each side of a change, and the fewest that fold
/// into a count: shorter stretches show whole.
inline constexpr std::uint32_t kDiffContextLines = 3;
inline constexpr std::uint32_t kDiffFoldedLines = 6;

/// One stretch of the file in order. Unchanged lines have the same text on
/// both sides; a folded stretch (`folded` lines) carries none of them.
struct DiffPiece {
  std::uint32_t original_line = 1;  // the number of its first line on each side, from 1
  std::uint32_t modified_line = 1;
  bool changed = false;
  std::uint32_t folded = 0;
  std::vector<std::string> original;
  std::vector<std::string> modified;
  bool operator==(const DiffPiece&) const = default;
};

/// A side that does not exist draws as an empty text.
struct DrawnDiff {
  bool has_original = false;
  bool has_modified = false;
  std::vector<DiffPiece> pieces;
  bool operator==(const DrawnDiff&) const = default;
};

/// The lines of a text as the view's editors split it: at "\r\n", "\r" and
/// "\n"; a text that ends in a break has an empty last line.
std::vector<std::string_view> diff_lines(std::string_view text);

/// A run of lines that differ: [from_a, to_a) of one text against [from_b, to_b) of the other.
struct LineRun {
  std::size_t from_a = 0, to_a = 0, from_b = 0, to_b = 0;
  bool operator==(const LineRun&) const = default;
};

/// The runs of changed lines between two texts by Myers' O(ND) algorithm,
/// with no equal line inside a run. Past a budget of edits the stretch
/// between the first and the last changed line is one run.
std::vector<LineRun> changed_line_runs(std::span<const std::string_view> a, std::span<const std::string_view> b);

DrawnDiff drawn_diff(const FileDiff& diff);

}  // namespace tarn_core::changes

template <>
struct tarn_core::json::Mapping<tarn_core::changes::DiffPiece> {
  using T = tarn_core::changes::DiffPiece;
  static constexpr std::string_view name = "DiffPiece";
  static constexpr auto fields =
      std::tuple{field("originalLine", &T::original_line), field("modifiedLine", &T::modified_line),
                 field("changed", &T::changed), field("folded", &T::folded),
                 field("original", &T::original), field("modified", &T::modified)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::DrawnDiff> {
  using T = tarn_core::changes::DrawnDiff;
  static constexpr std::string_view name = "DrawnDiff";
  static constexpr auto fields = std::tuple{field("hasOriginal", &T::has_original),
                                            field("hasModified", &T::has_modified), field("pieces", &T::pieces)};
};
