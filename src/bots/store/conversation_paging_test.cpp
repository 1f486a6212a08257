/*
 * Checks the paging functions against real conversation folders in temporary directories, filled
 * through append_messages with ids m1, m2 and so on. Because ids follow message order, expected
 * windows can be worked out by hand. Most cases reduce a page to a Shape and compare it whole; the
 * others look at pending requests and refusals.
 */
#include "bots/store/conversation_paging.hpp"

#include "bots/store/bot_conversation.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

namespace tarn::bots::bot_conversation {
namespace {

namespace fs = std::filesystem;

ChatMessage numbered(int i) { return ChatMessage{"m" + std::to_string(i), Author::User, "text", 1, {}, {}, {}, false}; }

// A conversation of messages m1..m<count>; `request_at` holds a pending request.
fs::path conversation(int count, int request_at = 0) {
  const fs::path folder = test_support::make_temp_dir("page");
  std::vector<ChatMessage> messages;
  for (int i = 1; i <= count; ++i) {
    messages.push_back(numbered(i));
    // A default AccessRequest counts as pending here, which the pending request test relies on.
    if (i == request_at) messages.back().request = AccessRequest{};
  }
  EXPECT_TRUE(append_messages(folder, messages));
  return folder;
}

// The ends, size and cursors of a page, comparable in one expectation and printable when it fails.
struct Shape {
  std::string first;
  std::string last;
  std::size_t size = 0;
  std::optional<std::string> older;
  std::optional<std::string> newer;
  friend bool operator==(const Shape&, const Shape&) = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
  return out << s.size << " " << s.first << ".." << s.last << " older=" << s.older.value_or("-")
             << " newer=" << s.newer.value_or("-");
}

Shape shape(const Result<ConversationPage>& page) {
  EXPECT_TRUE(page) << page.error().message();
  // front() and back() need a message, so an empty page is handled apart and keeps its cursors for
  // comparison. A failed page also gives an empty Shape, but the expectation above has already
  // recorded the failure.
  if (!page || page->messages.empty()) return page ? Shape{"", "", 0, page->older_cursor, page->newer_cursor} : Shape{};
  return {page->messages.front().id, page->messages.back().id, page->messages.size(), page->older_cursor,
          page->newer_cursor};
}

TEST(ConversationPaging, PagesAroundAMessageWithItNearTheMiddle) {
  const fs::path folder = conversation(60);
  EXPECT_EQ(shape(page_around(folder, "m30", 20)), (Shape{"m20", "m39", 20, "m20", "m39"}));
  // Only m1 to m3 precede m4, so the newer side takes 16 messages and the page still holds 20.
  EXPECT_EQ(shape(page_around(folder, "m4", 20)), (Shape{"m1", "m20", 20, std::nullopt, "m20"}));
  EXPECT_EQ(shape(page_around(folder, "m60", 20)), (Shape{"m41", "m60", 20, "m41", std::nullopt}));
  // With a limit of 1 the page is the target alone, and both cursors name it because messages
  // remain on either side.
  EXPECT_EQ(shape(page_around(folder, "m30", 1)), (Shape{"m30", "m30", 1, "m30", "m30"}));
}

TEST(ConversationPaging, PagesBeforeAndAfterACursor) {
  const fs::path folder = conversation(150);
  EXPECT_EQ(shape(page_before(folder, std::nullopt, 20)), (Shape{"m131", "m150", 20, "m131", std::nullopt}));
  EXPECT_EQ(shape(page_before(folder, "m131", 500)), (Shape{"m31", "m130", 100, "m31", "m130"}));
  EXPECT_EQ(shape(page_before(folder, std::nullopt, 0)), (Shape{"m150", "m150", 1, "m150", std::nullopt}));
  // Nothing precedes m1, and an empty window carries no cursors even though a newer message
  // exists.
  EXPECT_EQ(shape(page_before(folder, "m1", 20)), (Shape{}));
  EXPECT_EQ(shape(page_after(folder, "m10", 20)), (Shape{"m11", "m30", 20, "m11", "m30"}));
  EXPECT_EQ(shape(page_after(folder, "m140", 20)), (Shape{"m141", "m150", 10, "m141", std::nullopt}));
  EXPECT_EQ(shape(page_after(folder, "m150", 20)), (Shape{}));
}

TEST(ConversationPaging, KeepsAPendingRequestInSightOfEveryPage) {
  const fs::path folder = conversation(50, 3);
  // The windows are m41..m50, m21..m30 and an empty one; m3 lies outside each of them and must be
  // listed apart.
  for (const auto& page : {page_before(folder, std::nullopt, 10), page_after(folder, "m20", 10),
                           page_before(folder, "m1", 10)}) {
    ASSERT_TRUE(page);
    ASSERT_EQ(page->pending_requests.size(), 1u);
    EXPECT_EQ(page->pending_requests[0].id, "m3");
  }
  // Here m3 is in the window itself, so it is not repeated among the pending requests.
  EXPECT_TRUE(page_around(folder, "m3", 10)->pending_requests.empty());
}

TEST(ConversationPaging, AMissingPositionIsRefused) {
  const fs::path empty = test_support::make_temp_dir("page");
  EXPECT_EQ(shape(page_before(empty, std::nullopt, 20)), (Shape{}));
  const fs::path folder = conversation(5);
  const std::string gone = "this position is no longer in the conversation";
  for (const auto& page : {page_before(empty, "m1", 20), page_after(empty, "m1", 20), page_around(empty, "m1", 20),
                           page_before(folder, "nope", 20), page_after(folder, "nope", 20),
                           page_around(folder, "nope", 20)}) {
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), gone);
  }
  // Reading a folder with no conversation must not leave a database behind.
  EXPECT_FALSE(fs::exists(empty / "conversation.sqlite3"));
}

}  // namespace
}  // namespace tarn::bots::bot_conversation
