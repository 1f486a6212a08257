/*
 * Pins the exact JSON text of the browser's records, so a changed key, key order or null shows up
 * as a failure. The state and the page list are also read back and compared with the original,
 * which catches a member lost on the way in.
 */
#include "browser/browser_state.hpp"

#include <gtest/gtest.h>

namespace tarn::browser {
namespace {

namespace json = tarn_core::json;

TEST(BrowserState, EveryMemberIsWrittenInOrderWithAbsentOnesAsNull) {
  // The default record covers the absent case: error and page come out as null, while url and
  // title stay empty texts.
  EXPECT_EQ(json::to_json(BrowserStateChanged{}),
            R"({"state":{"status":"stopped","url":"","title":"","loading":false,"canGoBack":false,)"
            R"("canGoForward":false,"error":null,"detached":false,"page":null}})");

  // Filled by position, in the order the struct declares. Back is true and forward false, so
  // mixing up those two would show.
  BrowserState failed{BrowserStatus::Failed, "http://a/", "A", true, true, false, "the browser engine stopped",
                      true, 7};
  EXPECT_EQ(json::to_json(failed),
            R"({"status":"failed","url":"http://a/","title":"A","loading":true,"canGoBack":true,)"
            R"("canGoForward":false,"error":"the browser engine stopped","detached":true,"page":7})");
  auto back = json::from_json<BrowserState>(json::to_json(failed));
  // Ends the test on a failed read, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, failed);

  // The two statuses the records above do not use.
  for (auto [status, text] : {std::pair{BrowserStatus::Starting, "\"starting\""},
                              std::pair{BrowserStatus::Running, "\"running\""}}) {
    EXPECT_EQ(json::to_json(status), text);
  }
}

TEST(BrowserState, PagesCarryTheirOwnerAndHolderForms) {
  // The two pages take opposite values for the bools and for holder, and one has an agent while
  // the other has none, so both forms of each are written.
  BrowserPagesChanged changed{{
      {1, PageOwner::workspace("/home/me/repo"), "", "", false, std::nullopt, false, true, Holder::Agent},
      {2, PageOwner::bot("b1"), "http://x/", "X", true, "claude", true, false, Holder::Person},
  }};
  EXPECT_EQ(json::to_json(changed),
            R"({"pages":[)"
            R"({"id":1,"owner":{"kind":"workspace","worktreePath":"/home/me/repo"},"url":"","title":"",)"
            R"("loading":false,"agent":null,"detached":false,"agentPage":true,"holder":"agent"},)"
            R"({"id":2,"owner":{"kind":"bot","id":"b1"},"url":"http://x/","title":"X",)"
            R"("loading":true,"agent":"claude","detached":true,"agentPage":false,"holder":"person"}]})");
  auto back = json::from_json<BrowserPagesChanged>(json::to_json(changed));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, changed);

  // Owners are the same only when kind and text are.
  EXPECT_EQ(PageOwner::workspace("/a"), PageOwner::workspace("/a"));
  // Paths are compared as text, so a trailing slash makes a different owner.
  EXPECT_NE(PageOwner::workspace("/a"), PageOwner::workspace("/a/"));
  EXPECT_NE(PageOwner::workspace("b1"), PageOwner::bot("b1"));
}

TEST(BrowserState, ControlAndThumbnailRecords) {
  EXPECT_EQ(json::to_json(BrowserControlChanged{3, Holder::Person}), R"({"page":3,"holder":"person"})");
  EXPECT_EQ(json::to_json(BrowserThumbnail{4, "iVBORw0KGgo="}), R"({"page":4,"png":"iVBORw0KGgo="})");
  EXPECT_EQ(json::to_json(BrowserThumbnailChanged{4, "iVBORw0KGgo="}), R"({"page":4,"png":"iVBORw0KGgo="})");
}

}  // namespace
}  // namespace tarn::browser
