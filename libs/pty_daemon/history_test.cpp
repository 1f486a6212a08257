/*
 * Exercises the history functions against real SQLite files, each test in its own temporary
 * folder. Most tests go through the public functions; where a test needs an old timestamp it
 * writes SQL straight through the open connection, since the recording functions stamp the current
 * time themselves.
 */
#include "pty_daemon/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/temp_env.hpp"

namespace pty_daemon {
namespace {

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(History, TakesEventsInArrivalOrderOnce) {
  const auto folder = test_support::make_temp_dir("history");
  auto h = history::open(folder);
  ASSERT_TRUE(h) << h.error();
  ASSERT_TRUE(history::record_event(*h, "s", "claude", "{\"n\":1}"));
  // An event of another session sits between the two, showing that taking "s" neither returns nor
  // deletes it.
  ASSERT_TRUE(history::record_event(*h, "other", "codex", "{}"));
  ASSERT_TRUE(history::record_event(*h, "s", "claude", "{\"n\":2}"));
  auto taken = history::take_events(*h, "s");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, (std::vector<PendingEvent>{{"claude", "{\"n\":1}"}, {"claude", "{\"n\":2}"}}));
  auto again = history::take_events(*h, "s");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(history::take_events(*h, "other")->size(), 1u);
}

TEST(History, FileIsOwnerOnly) {
  const auto folder = test_support::make_temp_dir("history");
  ASSERT_TRUE(history::open(folder));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "terminal-history.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(History, StartPurgesEventsOlderThanSevenDays) {
  const auto folder = test_support::make_temp_dir("history");
  {
    auto h = history::open(folder);
    ASSERT_TRUE(h);
    // Rows are inserted directly to choose received_at. The lifetime is 604,800 s: eight days is
    // 691,200 s and past it, six days is 518,400 s and within it.
    const char* insert = "INSERT INTO events (session, harness, payload, received_at) VALUES (?1, 'h', 'p', ?2)";
    ASSERT_TRUE(h->db.execute(insert, std::string("eight"), now() - 8 * 86400));
    ASSERT_TRUE(h->db.execute(insert, std::string("six"), now() - 6 * 86400));
  }
  // The first connection went with its scope; this second open is the one whose purge is tested.
  auto h = history::open(folder);
  ASSERT_TRUE(h);
  EXPECT_TRUE(history::take_events(*h, "eight")->empty());
  EXPECT_EQ(history::take_events(*h, "six")->size(), 1u);
}

TEST(History, OutsideSessionsByCreationThenId) {
  const auto folder = test_support::make_temp_dir("history");
  auto h = history::open(folder);
  ASSERT_TRUE(h);
  ASSERT_TRUE(history::record_outside(*h, "b", "/b", "sh"));
  ASSERT_TRUE(history::record_outside(*h, "a", "/a", "sh"));
  // By id alone "a" would come first, so giving "b" the oldest time shows that creation time
  // outranks the id.
  ASSERT_TRUE(h->db.execute("UPDATE outside_sessions SET created_at = 1 WHERE id = 'b'"));
  ASSERT_TRUE(history::record_outside(*h, "c", "/c", "zsh"));
  auto listed = history::list_outside(*h);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "b");
  // a and c were made in the same second (almost always): id decides.
  EXPECT_EQ((*listed)[1].id, "a");
  ASSERT_TRUE(history::forget_outside(*h, "a"));
  ASSERT_TRUE(history::forget_outside(*h, "nobody"));
  EXPECT_EQ(history::list_outside(*h)->size(), 2u);
}

TEST(History, UnopenableFileIsAnError) {
  const auto folder = test_support::make_temp_dir("history");
  // A directory in the database's place makes the open fail whatever the user's permissions.
  std::filesystem::create_directory(folder / "terminal-history.db");
  EXPECT_FALSE(history::open(folder));
}

}  // namespace
}  // namespace pty_daemon
