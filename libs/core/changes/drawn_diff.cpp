#include "core/changes/drawn_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tarn_core::changes {
namespace {

// Past this many inserted and removed lines, or this many line comparisons,
// the texts have little in common and the search stops: its memory grows
// with the square of the edits, its time with their product with the lines.
constexpr std::size_t kMaxEdits = 2000;
constexpr std::size_t kMaxComparisons = 20'000'000;

using Lines = std::span<const std::string_view>;

// Myers' search over the lines between a common start and end; none past the budgets.
std::optional<std::vector<LineRun>> myers_runs(Lines a, Lines b, std::size_t start, std::size_t end_a,
                                               std::size_t end_b) {
  const auto len_a = static_cast<std::int64_t>(end_a - start);
  const auto len_b = static_cast<std::int64_t>(end_b - start);
  const std::int64_t max = std::min<std::int64_t>(len_a + len_b, kMaxEdits);
  const std::int64_t offset = max + 1;
  // Positions fit 32 bits (a side holds at most 2 MiB of lines), which halves the trace.
  std::vector<std::int32_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  // trace[d]: the furthest x of each diagonal k in -d..d before step d, at k + d.
  std::vector<std::vector<std::int32_t>> trace;
  std::size_t comparisons = 0;
  const auto same = [&](std::int64_t x, std::int64_t y) {
    ++comparisons;
    return a[start + static_cast<std::size_t>(x)] == b[start + static_cast<std::size_t>(y)];
  };
  std::int64_t found = -1;
  for (std::int64_t d = 0; d <= max && found < 0; d++) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (std::int64_t k = -d; k <= d; k += 2) {
      const bool down = k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]);
      std::int64_t x = down ? v[offset + k + 1] : v[offset + k - 1] + 1;
      std::int64_t y = x - k;
      while (x < len_a && y < len_b && same(x, y)) {
        x++;
        y++;
      }
      v[offset + k] = static_cast<std::int32_t>(x);
      if (x >= len_a && y >= len_b) {
        found = d;
        break;
      }
    }
    if (comparisons > kMaxComparisons) return std::nullopt;
  }
  if (found < 0) return std::nullopt;

  // Back from the end, one edit per step; edits with no equal line between join one run.
  std::vector<LineRun> runs;
  std::int64_t x = len_a;
  std::int64_t y = len_b;
  for (std::int64_t d = found; d > 0; d--) {
    const auto& prev = trace[static_cast<std::size_t>(d)];
    const std::int64_t k = x - y;
    const bool down = k == -d || (k != d && prev[k - 1 + d] < prev[k + 1 + d]);
    const std::int64_t prev_k = down ? k + 1 : k - 1;
    const std::int64_t prev_x = prev[prev_k + d];
    const std::int64_t prev_y = prev_x - prev_k;
    // Down inserts line prev_y of b; right removes line prev_x of a.
    const auto at = [&](std::int64_t i) { return start + static_cast<std::size_t>(i); };
    const LineRun run{at(prev_x), at(down ? prev_x : prev_x + 1), at(prev_y), at(down ? prev_y + 1 : prev_y)};
    if (!runs.empty() && runs.back().from_a == run.to_a && runs.back().from_b == run.to_b) {
      runs.back().from_a = run.from_a;
      runs.back().from_b = run.from_b;
    } else {
      runs.push_back(run);
    }
    x = prev_x;
    y = prev_y;
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

std::vector<std::string> owned(Lines lines, std::size_t from, std::size_t to) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace

std::vector<std::string_view> diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Most texts have no carriage return: their lines are found a line feed at a time.
  if (text.find('\r') == std::string_view::npos) {
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1) {
      lines.push_back(text.substr(from, at - from));
    }
    lines.push_back(text.substr(from));
    return lines;
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(from, i - from));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    from = i + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::vector<LineRun> changed_line_runs(Lines a, Lines b) {
  std::size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) start++;
  std::size_t end_a = a.size();
  std::size_t end_b = b.size();
  while (end_a > start && end_b > start && a[end_a - 1] == b[end_b - 1]) {
    end_a--;
    end_b--;
  }
  if (end_a == start && end_b == start) return {};
  if (end_a == start || end_b == start) return {{start, end_a, start, end_b}};
  auto runs = myers_runs(a, b, start, end_a, end_b);
  if (!runs) return {{start, end_a, start, end_b}};
  return std::move(*runs);
}

DrawnDiff drawn_diff(const FileDiff& diff) {
  DrawnDiff drawn;
  drawn.has_original = diff.original.has_value();
  drawn.has_modified = diff.modified.has_value();
  const auto a = diff_lines(diff.original ? std::string_view(*diff.original) : std::string_view());
  const auto b = diff_lines(diff.modified ? std::string_view(*diff.modified) : std::string_view());
  const auto runs = changed_line_runs(a, b);

  // The unchanged stretch [from, to) of a, at from_b in b, between two runs
  // (none before the first or after the last): its ends show, the rest folds.
  const auto unchanged = [&](std::size_t from, std::size_t to, std::size_t from_b, bool first, bool last) {
    const std::size_t head = first ? 0 : std::min<std::size_t>(kDiffContextLines, to - from);
    const std::size_t tail = last ? 0 : std::min<std::size_t>(kDiffContextLines, to - from - head);
    const auto piece = [&](std::size_t at, std::size_t count, bool fold) {
      if (count == 0) return;
      DiffPiece p;
      p.original_line = static_cast<std::uint32_t>(at + 1);
      p.modified_line = static_cast<std::uint32_t>(from_b + (at - from) + 1);
      if (fold) {
        p.folded = static_cast<std::uint32_t>(count);
      } else {
        p.original = owned(a, at, at + count);
        p.modified = p.original;
      }
      drawn.pieces.push_back(std::move(p));
    };
    const std::size_t middle = to - from - head - tail;
    if (middle >= kDiffFoldedLines) {
      piece(from, head, false);
      piece(from + head, middle, true);
      piece(to - tail, tail, false);
    } else {
      piece(from, to - from, false);
    }
  };
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  for (std::size_t i = 0; i <= runs.size(); i++) {
    const bool last = i == runs.size();
    const std::size_t to_a = last ? a.size() : runs[i].from_a;
    unchanged(at_a, to_a, at_b, i == 0, last);
    if (last) break;
    const auto& run = runs[i];
    DiffPiece p;
    p.original_line = static_cast<std::uint32_t>(run.from_a + 1);
    p.modified_line = static_cast<std::uint32_t>(run.from_b + 1);
    p.changed = true;
    p.original = owned(a, run.from_a, run.to_a);
    p.modified = owned(b, run.from_b, run.to_b);
    drawn.pieces.push_back(std::move(p));
    at_a = run.to_a;
    at_b = run.to_b;
  }
  return drawn;
}

}  // namespace tarn_core::changes
