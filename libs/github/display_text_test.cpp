/*
 * Checks the filtering of texts from GitHub, first on the functions themselves and then through
 * the items built for pull requests, workflow runs and checks. The item tests feed in values that
 * filter down to nothing, so that the fallback words show up in the result.
 */
#include "github/display_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "github/summary_items.hpp"

namespace {

using namespace tarn_github;
using catalog_github_pr::display_text;

TEST(GitHubDisplayText, TextsAreTrimmedStrippedAndCut) {
  const std::string letters(200, 'x');
  // A removed control leaves no space behind, so the tab joins two words. In the row with 159
  // letters the override mark is not counted: the first accented letter becomes the 160th
  // character and the second is cut. In the last row 170 controls are skipped in the same way,
  // leaving room for 159 more letters.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"   ", "Pull request"},
      {"\x01\x02\x7F", "Pull request"},
      {"\u00a0 Fix the build \u3000", "Fix the build"},
      {"Fix\tthe build", "Fixthe build"},
      {"abc\u202Edef", "abcdef"},
      {"a\u2066b\u2069c\u202Ad", "abcd"},
      {"caf\u00e9 \u0085ok", "caf\u00e9 ok"},
      {letters, std::string(160, 'x')},
      {std::string(159, 'x') + "\u202E\u00e9\u00e9", std::string(159, 'x') + "\u00e9"},
      {"x" + std::string(170, '\x01') + std::string(170, 'y'), "x" + std::string(159, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.text, "Pull request"), c.shown) << c.text;
}

TEST(GitHubDisplayText, TimeStampsAndRefNamesKeepTheirForm) {
  EXPECT_EQ(catalog_github_pr::timestamp_text("2026-03-10T12:00:00Z"), "2026-03-10T12:00:00Z");
  EXPECT_EQ(catalog_github_pr::timestamp_text("2026-03-10T12:00:00.123+01:00"), "2026-03-10T12:00:00.123+01:00");
  // The space between date and time is outside the allowed set, so the whole text is dropped
  // rather than repaired.
  EXPECT_EQ(catalog_github_pr::timestamp_text("2026-03-10 12:00:00"), "");
  // Digits are allowed, so it is the length of 41 that fails here.
  EXPECT_EQ(catalog_github_pr::timestamp_text(std::string(41, '1')), "");
  EXPECT_TRUE(catalog_github_pr::valid_ref_name("octo-cat_1"));
  EXPECT_TRUE(catalog_github_pr::valid_ref_name(std::string(100, 'a')));
  EXPECT_FALSE(catalog_github_pr::valid_ref_name(std::string(101, 'a')));
  EXPECT_FALSE(catalog_github_pr::valid_ref_name("octo.cat"));
  EXPECT_FALSE(catalog_github_pr::valid_ref_name(""));
}

TEST(GitHubSummaryItems, ItemsCarryDisplayTextsAndLinks) {
  const std::string web = "https://github.com/o/r";
  // Trimming the title leaves only the override mark, and dropping that leaves nothing, so the
  // fallback title is used. The time stamp contains a space and becomes empty.
  auto pulls = catalog_github::pull_request_items(
      {{.number = 8, .title = " \u202E ", .draft = true, .updated_at = "2026-03-10 12:00", .base = {}}}, web);
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(tarn_core::json::to_json(pulls[0]),
            R"({"number":8,"title":"Pull request","draft":true,"updatedAt":"","url":"https://github.com/o/r/pull/8"})");

  // A conclusion that is absent stays null, while one that is present but empty becomes "unknown";
  // readers can thus tell the two apart.
  auto runs = catalog_github::workflow_run_items(
      {{.id = 5, .name = std::nullopt, .status = "", .conclusion = std::nullopt, .updated_at = "2026-03-10T12:00:00Z",
        .check_suite_id = std::nullopt, .repository = {}},
       {.id = 6, .name = "\x01", .status = "done", .conclusion = "", .updated_at = "", .check_suite_id = 3,
        .repository = {}}},
      web);
  // Stops the test before the indexing below could reach past the end.
  ASSERT_EQ(runs.size(), 2u);
  // Comparing the JSON text fixes the key names and their order as well as the values.
  EXPECT_EQ(tarn_core::json::to_json(runs[0]),
            R"({"id":5,"name":"Workflow","status":"unknown","conclusion":null,"updatedAt":"2026-03-10T12:00:00Z",)"
            R"("url":"https://github.com/o/r/actions/runs/5"})");
  EXPECT_EQ(runs[1].name, "Workflow");
  EXPECT_EQ(runs[1].conclusion, "unknown");

  // Checks follow the same rule for absent and empty conclusions, but have their own fallback
  // name.
  auto checks = catalog_github::check_items(
      {{.id = 1, .name = "lint", .status = "completed", .conclusion = std::nullopt, .check_suite = {}},
       {.id = 2, .name = "", .status = "completed", .conclusion = "", .check_suite = {}}});
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(tarn_core::json::to_json(checks[0]), R"({"id":1,"name":"lint","status":"completed","conclusion":null})");
  EXPECT_EQ(checks[1].name, "Check");
  EXPECT_EQ(checks[1].conclusion, "unknown");
}

}  // namespace
