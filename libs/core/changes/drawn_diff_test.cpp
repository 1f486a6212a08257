/*
 * Checks line splitting, the search for changed runs and the pieces drawn from them. Most texts
 * come from numbered(), so a line's content tells its position and shifts are easy to read.
 * expect_covers() holds the rules that fit whatever the input, and the tests add exact line
 * numbers, counts and sizes for chosen edits. The last test calls changed_line_runs() directly, to
 * reach its budget without building pieces.
 */
#include "core/changes/drawn_diff.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tarn_core::changes {
namespace {

using O = std::optional<std::string>;

// Each line ends in a line feed, so diff_lines() finds one more line than was asked for:
// numbered(1, 4) gives five, the last empty.
std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; i++) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The pieces walk both texts line by line to their ends: unchanged lines are
// the same on both sides, a folded stretch too, and each changed run differs.
void expect_covers(const FileDiff& diff, const DrawnDiff& drawn) {
  // These copies must outlive a and b, whose views point into them.
  const std::string original = diff.original.value_or(""), modified = diff.modified.value_or("");
  const auto a = diff_lines(original);
  const auto b = diff_lines(modified);
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  bool after_change = false;
  for (const auto& p : drawn.pieces) {
    ASSERT_EQ(p.original_line, at_a + 1);
    ASSERT_EQ(p.modified_line, at_b + 1);
    // A folded piece carries no lines, so its count stands for both sides; otherwise each side
    // advances by its own number of lines.
    const std::size_t count_a = p.folded ? p.folded : p.original.size();
    const std::size_t count_b = p.folded ? p.folded : p.modified.size();
    // Checked before the loops below index a and b. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    ASSERT_LE(at_a + count_a, a.size());
    ASSERT_LE(at_b + count_b, b.size());
    for (std::size_t i = 0; i < count_a && !p.changed; i++) ASSERT_EQ(a[at_a + i], b[at_b + i]) << at_a + i;
    for (std::size_t i = 0; i < p.original.size(); i++) ASSERT_EQ(p.original[i], a[at_a + i]);
    for (std::size_t i = 0; i < p.modified.size(); i++) ASSERT_EQ(p.modified[i], b[at_b + i]);
    if (p.folded) {
      EXPECT_GE(p.folded, kDiffFoldedLines);
      EXPECT_TRUE(p.original.empty() && p.modified.empty() && !p.changed);
    }
    if (p.changed) {
      EXPECT_FALSE(after_change) << "two changed runs with no unchanged line between";
      EXPECT_TRUE(count_a + count_b > 0);
    }
    after_change = p.changed;
    at_a += count_a;
    at_b += count_b;
  }
  // Catches pieces that stop early, which the checks inside the loop would let pass.
  EXPECT_EQ(at_a, a.size());
  EXPECT_EQ(at_b, b.size());
  EXPECT_EQ(drawn.has_original, diff.original.has_value());
  EXPECT_EQ(drawn.has_modified, diff.modified.has_value());
}

TEST(DrawnDiff, WalksBothTextsToTheirEnds) {
  std::string reordered = numbered(1, 30);
  // A missing side still splits into one empty line, so against "new\n" only "new" is inserted and
  // the empty last line is shared. The last pair needs 600 edits, within the budget, so its single
  // run comes from joining neighbouring edits.
  const std::vector<FileDiff> cases = {
      {"", ""},
      {O(), "new\n"},
      {"gone\n", O()},
      {"x", "x\n"},
      {"x\n", "x"},
      {"a\nb\nc\n", "a\nB\nc\n"},
      {"a\r\nb\r\n", "a\r\nc\r\n"},
      {"colour = red\rsize = 2\r", "colour = blue\rsize = 2\r"},
      {"one\ntwo\nthree\n", "three\ntwo\none\n"},
      {"a\nb\na\nb\n", "b\na\nb\na\n"},
      {numbered(1, 40), numbered(1, 40)},
      {numbered(1, 40), numbered(1, 12) + "new\n" + numbered(13, 20) + numbered(22, 40) + "end\n"},
      {numbered(1, 40), numbered(21, 40) + numbered(1, 20)},
      {numbered(1, 300), numbered(301, 600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_json(c));
    expect_covers(c, drawn_diff(c));
  }
}

TEST(DrawnDiff, ShowsThreeLinesAroundAChangeAndFoldsLongerStretches) {
  // Line 10 of 20 changed, and lines 30 and 39 of 50: the 8 lines between the two show whole.
  const FileDiff one{numbered(1, 20), numbered(1, 9) + "ten\n" + numbered(11, 20)};
  // Nine lines stand before the change: three stay as context and the other six just reach
  // kDiffFoldedLines. After it come eleven, three shown and eight folded.
  const auto drawn = drawn_diff(one);
  expect_covers(one, drawn);
  std::vector<std::vector<std::uint32_t>> form;  // {first line of each side, folded, changed, lines}
  for (const auto& p : drawn.pieces) {
    form.push_back({p.original_line, p.modified_line, p.folded, p.changed, static_cast<std::uint32_t>(p.original.size())});
  }
  // The text's final line break leaves an empty 21st line.
  EXPECT_EQ(form, (std::vector<std::vector<std::uint32_t>>{
                      {1, 1, 6, 0, 0}, {7, 7, 0, 0, 3}, {10, 10, 0, 1, 1}, {11, 11, 0, 0, 3}, {14, 14, 8, 0, 0}}));
  EXPECT_EQ(drawn.pieces[2].modified, std::vector<std::string>{"ten"});

  const FileDiff two{numbered(1, 50), numbered(1, 29) + "x\n" + numbered(31, 38) + numbered(40, 50)};
  const auto near = drawn_diff(two);
  expect_covers(two, near);
  // Between the changes, three lines of context on each side leave only two of the eight, too few
  // to fold. The size is asserted first because the checks below index the pieces.
  ASSERT_EQ(near.pieces.size(), 7u);
  EXPECT_EQ(near.pieces[3].original.size(), 8u);  // lines 31 to 38, unfolded
  EXPECT_EQ(near.pieces[4].original_line, 39u);
  EXPECT_TRUE(near.pieces[4].changed && near.pieces[4].modified.empty());

  // Unchanged texts fold whole, short ones show whole.
  EXPECT_EQ(drawn_diff({numbered(1, 9), numbered(1, 9)}).pieces.size(), 1u);
  // With no change there is no context to keep, so all ten lines count towards the fold; the five
  // below fall short of six.
  EXPECT_EQ(drawn_diff({numbered(1, 9), numbered(1, 9)}).pieces[0].folded, 10u);
  EXPECT_EQ(drawn_diff({numbered(1, 4), numbered(1, 4)}).pieces[0].original.size(), 5u);
}

TEST(DrawnDiff, SplitsLinesAsTheEditorsDo) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(diff_lines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(diff_lines("x\n"), (V{"x", ""}));
  // The first "\r" breaks alone and the second pairs with "\n": two breaks, three empty lines.
  EXPECT_EQ(diff_lines("\r\r\n"), (V{"", "", ""}));
  EXPECT_EQ(diff_lines(""), (V{""}));
  // A CRLF text and its LF twin have the same lines: only what the view shows differs.
  EXPECT_TRUE(drawn_diff({"a\r\nb\r\n", "a\nb\n"}).pieces[0].changed == false);
}

TEST(DrawnDiff, AFewEditsInALargeFileStayAFewSmallRuns) {
  std::vector<std::string> lines;
  for (int i = 0; i < 25000; i++) lines.push_back("    let value_" + std::to_string(i) + " = compute(alpha) + offset;");
  const auto join = [](const std::vector<std::string>& l) {
    std::string text;
    for (const auto& line : l) text += line + "\n";
    return text;
  };
  // Joined before the edits below, which change the same vector.
  const std::string before = join(lines);
  for (std::size_t at : {4u, 6u, 6000u, 12500u, 18000u}) lines[at] += " * 2";
  lines.insert(lines.begin() + 8000, "    // a line the change adds");
  const FileDiff diff{before, join(lines)};
  const auto drawn = drawn_diff(diff);
  expect_covers(diff, drawn);
  std::vector<std::uint32_t> changed;
  for (const auto& p : drawn.pieces) {
    if (p.changed) changed.push_back(p.modified_line);
  }
  EXPECT_EQ(changed, (std::vector<std::uint32_t>{5, 7, 6001, 8001, 12502, 18002}));
  EXPECT_LT(json::to_json(drawn).size(), 6000u);
}

TEST(DrawnDiff, LineRunsPastTheirBudgetJoinOneRun) {
  using R = std::vector<LineRun>;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(changed_line_runs(V{"1", "2", "3"}, V{"1", "9", "3", "4"}), (R{{1, 2, 1, 2}, {3, 3, 3, 4}}));
  // Two edits either way; the search prefers the path further along the first text, so "a" is
  // removed before it is inserted again after "b".
  EXPECT_EQ(changed_line_runs(V{"a", "b"}, V{"b", "a"}), (R{{0, 1, 0, 0}, {2, 2, 1, 2}}));
  // Lines with nothing in common past the edits' budget: one run between the common ends.
  std::vector<std::string> a{"same"}, b{"same"};
  for (int i = 0; i < 3000; i++) {
    a.push_back("a" + std::to_string(i));
    b.push_back("b" + std::to_string(i));
  }
  a.push_back("end");
  b.push_back("end");
  // Views are taken once both vectors are complete, as growth could move the strings they point
  // into.
  const V va(a.begin(), a.end()), vb(b.begin(), b.end());
  // 3000 removals and 3000 insertions exceed kMaxEdits, so all that lies between "same" and "end"
  // becomes one run.
  EXPECT_EQ(changed_line_runs(va, vb), (R{{1, 3001, 1, 3001}}));
}

}  // namespace
}  // namespace tarn_core::changes
