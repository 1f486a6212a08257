/*
 * Walks one small cache through eviction by recency, the refusal of an oversized text and the
 * separation of repositories, each step relying on what the earlier ones left kept.
 */
#include "core/changes/blob_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarn_core::changes {
namespace {

std::shared_ptr<const std::string> text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(BlobCache, KeepsTheMostRecentlyUsedWithinItsBudget) {
  BlobCache cache(10);
  cache.keep("/repo", "a", text("aaaa"));
  cache.keep("/repo", "b", text("bbbb"));
  ASSERT_TRUE(cache.find("/repo", "a"));  // now the most recently used
  // Three texts of 4 bytes would make 12, past the budget of 10, so one has to go and 8 remain.
  cache.keep("/repo", "c", text("cccc"));
  EXPECT_EQ(cache.kept_bytes(), 8u);
  EXPECT_EQ(*cache.find("/repo", "a"), "aaaa");
  EXPECT_EQ(cache.find("/repo", "b"), nullptr) << "the least recently used went first";
  EXPECT_EQ(*cache.find("/repo", "c"), "cccc");

  cache.keep("/repo", "d", text("ddddddddddd"));
  EXPECT_EQ(cache.find("/repo", "d"), nullptr) << "a text larger than the budget is not kept";
  EXPECT_EQ(cache.kept_bytes(), 8u);
  EXPECT_EQ(cache.find("/other", "a"), nullptr) << "each repository's names are its own";
}

}  // namespace
}  // namespace tarn_core::changes
