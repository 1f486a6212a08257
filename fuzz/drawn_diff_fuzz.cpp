// Two texts of a file, as a host or git may send them, drawn as the diff view
// draws them: the pieces walk both texts to their ends, unchanged and folded
// lines are the same on both sides, and only long unchanged stretches fold.
// The input is the first byte's choice of missing sides, then the two texts
// split at the first NUL.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/changes/drawn_diff.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace changes = tarn_core::changes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t sides = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  changes::FileDiff diff;
  if ((sides & 1) == 0) diff.original = std::string(rest.substr(0, split));
  if ((sides & 2) == 0) diff.modified = split == std::string_view::npos ? std::string() : std::string(rest.substr(split + 1));

  const changes::DrawnDiff drawn = changes::drawn_diff(diff);
  check(drawn.has_original == diff.original.has_value() && drawn.has_modified == diff.modified.has_value(),
        "the sides that exist are the sides given");
  const std::string original = diff.original.value_or(""), modified = diff.modified.value_or("");
  const auto a = changes::diff_lines(original);
  const auto b = changes::diff_lines(modified);
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  for (const changes::DiffPiece& piece : drawn.pieces) {
    check(piece.original_line == at_a + 1 && piece.modified_line == at_b + 1, "each piece starts where the last ended");
    if (piece.folded > 0) {
      check(piece.folded >= changes::kDiffFoldedLines && piece.original.empty() && piece.modified.empty(),
            "only a long stretch folds, and it carries no lines");
      check(at_a + piece.folded <= a.size() && at_b + piece.folded <= b.size(), "a fold stays inside both texts");
      for (std::size_t i = 0; i < piece.folded; i++) check(a[at_a + i] == b[at_b + i], "a folded line is unchanged");
      at_a += piece.folded;
      at_b += piece.folded;
      continue;
    }
    check(at_a + piece.original.size() <= a.size() && at_b + piece.modified.size() <= b.size(),
          "a piece stays inside both texts");
    for (std::size_t i = 0; i < piece.original.size(); i++) check(piece.original[i] == a[at_a + i], "original lines are the text's");
    for (std::size_t i = 0; i < piece.modified.size(); i++) check(piece.modified[i] == b[at_b + i], "modified lines are the text's");
    if (!piece.changed) check(piece.original == piece.modified, "an unchanged piece is the same on both sides");
    at_a += piece.original.size();
    at_b += piece.modified.size();
  }
  check(at_a == a.size() && at_b == b.size(), "the pieces cover both texts");
  return 0;
}
