/*
 * Checks which labels count as page windows and what configuration a page's window gets. Labels
 * are parsed from a table and also made by page_window_label and read back, so the two directions
 * cannot drift apart.
 */
#include "shell/window_labels.hpp"

#include <gtest/gtest.h>

#include "shell/page_windows.hpp"

namespace tarn::shell {
namespace {

TEST(WindowLabels, APageWindowLabelIsThePrefixAndAnUnsigned32BitDecimal) {
  struct Case {
    std::string_view label;
    std::optional<std::uint32_t> page;
  };
  // Leading zeros are plain decimal, and 4294967295 is the largest id; one more overflows and
  // gives nullopt rather than wrapping to 0. "0x7" fails because parsing stops at the x.
  const Case cases[] = {
      {"browser-page-7", 7},
      {"browser-page-+7", 7},
      {"browser-page-007", 7},
      {"browser-page-0", 0},
      {"browser-page-4294967295", 4294967295u},
      {"browser-page-4294967296", std::nullopt},
      {"browser-page-", std::nullopt},
      {"browser-page-+", std::nullopt},
      {"browser-page-++7", std::nullopt},
      {"browser-page--7", std::nullopt},
      {"browser-page- 7", std::nullopt},
      {"browser-page-7x", std::nullopt},
      {"browser-page-0x7", std::nullopt},
      {"browser-page-7 ", std::nullopt},
      {"browser-pages-7", std::nullopt},
      {"main", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_window_id(c.label), c.page) << c.label;
  }
  // The round trip uses the largest id, where a narrower or signed type would show.
  EXPECT_EQ(page_window_id(page_window_label(4294967295u)), 4294967295u);
}

TEST(WindowLabels, APageWindowShowsThatPageOfTheUi) {
  const WindowConfig config = page_window_config(12);
  EXPECT_EQ(config.label, "browser-page-12");
  EXPECT_EQ(config.url, "index.html?window=browser&page=12");
  EXPECT_EQ(config.title, "Tarn Browser");
  EXPECT_EQ(std::make_pair(config.width, config.height), std::make_pair(1100, 760));
  EXPECT_EQ(std::make_pair(config.min_width, config.min_height), std::make_pair(480, 320));
}

}  // namespace
}  // namespace tarn::shell
