/*
 * Checks the grant rules against a table of calls, the granted list as a whole, and how ids are
 * read from browser window labels. The rows of a table share one expectation, so a new case needs
 * just one line. Because the list's size is pinned, adding or removing an operation means changing
 * the number here too.
 */
#include "shell/grant_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/window_labels.hpp"

namespace tarn::shell {
namespace {

TEST(GrantTable, AllowsGrantedOperationsOnlyInAppWindowsOfOwnPages) {
  struct Case {
    std::string_view operation;
    std::string_view label;
    bool from_assets;
    bool allowed;
  };
  // Refused rows differ from a passing call in one input, so a failure points to the operation,
  // the label or the page's origin.
  const Case cases[] = {
      {"event.listen", "main", true, true},
      {"dialog.open", "main", true, true},
      {"event.listen", "browser-page-3", true, true},
      {"event.listen", "browser", true, true},
      {"event.listen", "settings", true, false},
      {"event.listen", "browser-page-", true, false},
      {"event.listen", "main", false, false},  // a page that is not ours
      {"window.destroy", "main", true, true},
      {"notification.notify", "main", true, true},
      {"notification.request_permission", "main", true, true},
      {"dialog.message", "main", true, false},  // message dialogs are not granted
      {"window.close", "main", true, false},
      {"updater.check", "main", true, false},
      {"updater.download_and_install", "main", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_grant(c.operation, c.label, c.from_assets).has_value(), c.allowed)
        << c.operation << " in " << c.label;
  }
  const auto refused = check_grant("dialog.message", "main", true);
  ASSERT_FALSE(refused);
  // The message must name the operation; its exact wording is left open.
  EXPECT_NE(refused.error().find("dialog.message"), std::string::npos);
}

TEST(GrantTable, NinetySevenDistinctOperationsWithoutUpdaterOrMessageDialog) {
  const auto ops = granted_operations();
  EXPECT_EQ(ops.size(), 97u);
  // adjacent_find sees only equal neighbours, which is enough because the list is sorted.
  EXPECT_EQ(std::adjacent_find(ops.begin(), ops.end()), ops.end()) << "an operation is listed twice";
  for (std::string_view op : ops) {
    EXPECT_FALSE(op.starts_with("updater.")) << op;
    EXPECT_NE(op, "dialog.message");
    EXPECT_NE(op, "dialog.ask");
  }
}

TEST(WindowLabels, PageWindowIds) {
  // Ids are 32-bit: 4294967295 is the largest that fits, and one more gives nothing rather than
  // wrapping to 0. One leading plus is accepted, so +7 reads as 7, but a plus alone, a minus or
  // trailing letters give nothing.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"browser-page-7", 7u},           {"browser-page-+7", 7u},
      {"browser-page-4294967295", 4294967295u}, {"browser-page-4294967296", std::nullopt},
      {"browser-page-", std::nullopt},  {"browser-page-x", std::nullopt},
      {"browser-page-7a", std::nullopt}, {"browser-page--7", std::nullopt},
      {"browser-page-+", std::nullopt}, {"main", std::nullopt},
  };
  for (const auto& [label, id] : cases) {
    EXPECT_EQ(page_window_id(label), id) << label;
  }
}

}  // namespace
}  // namespace tarn::shell
