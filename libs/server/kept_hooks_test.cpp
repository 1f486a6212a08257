/*
 * Fills a store of three events past its limit from two sessions, then checks what survives, in
 * which order, and that taking a session's events empties it.
 */
#include "server/kept_hooks.hpp"

#include <gtest/gtest.h>

namespace tarn_server {
namespace {

TEST(KeptHooks, ASessionsHooksComeOutInOrderOnceAndTheOldestGoPastTheLimit) {
  KeptHooks kept(3);
  for (const char* payload : {"1", "2", "3", "4"}) ASSERT_TRUE(kept.record_event("a", "claude", payload));
  // This evicts "2", so session a keeps "3" and "4".
  ASSERT_TRUE(kept.record_event("b", "codex", "5"));
  auto a = kept.take_events("a");
  ASSERT_TRUE(a);
  std::vector<std::string> payloads;
  for (const auto& event : *a) payloads.push_back(event.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"3", "4"}));
  EXPECT_TRUE(kept.take_events("a")->empty());
  ASSERT_EQ(kept.take_events("b")->size(), 1u);
}

}  // namespace
}  // namespace tarn_server
