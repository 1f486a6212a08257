// The parts of drafting that need no agent: reading an answer with the
// commit-message and pull-request limits, and capping a long diff.

#include "core/changes/draft_agent.hpp"

#include <gtest/gtest.h>

namespace tarn_core::changes {
namespace {

TEST(DraftAgent, ReadsAnswers) {
  using Read = std::optional<DraftText>;
  const std::string ninety(90, 's');
  const struct {
    std::string answer;
    std::size_t limit;
    Read read;
  } rows[] = {
      {"Fix it.\n\nBecause.", 72, Read{{"Fix it", "Because."}}},
      {"  ```diff\nFix it...\r\n\r\nBody line\r\n```  \n", 72, Read{{"Fix it", "Body line"}}},
      {ninety, 72, Read{{std::string(72, 's'), ""}}},
      {std::string(71, 'a') + " b", 72, Read{{std::string(71, 'a'), ""}}},
      {"Été " + std::string(80, 'e'), 72, Read{{"Été " + std::string(68, 'e'), ""}}},
      {" \n\t ", 72, std::nullopt},
      {"```\n```", 72, std::nullopt},
      {"....", 72, std::nullopt},
      {"  Title here.\n\nBody line\n", 100, Read{{"Title here", "Body line"}}},
      {"```\nFenced title\nbody\n```", 100, Read{{"Fenced title", "body"}}},
      {"  ```diff\nT\n", 100, Read{{"T", ""}}},
      {"One line", 100, Read{{"One line", ""}}},
      {"...", 100, std::nullopt},
      {"  \n ", 100, std::nullopt},
      {std::string(150, 'w') + "\nrest", 100, Read{{std::string(100, 'w'), "rest"}}},
  };
  for (const auto& row : rows) EXPECT_EQ(read_answer(row.answer, row.limit), row.read) << row.answer;
}

TEST(DraftAgent, ALongDiffIsCutAtItsLastLineFeed) {
  std::string diff(200001, 'x');
  diff[199990] = '\n';
  diff[100] = '\n';
  EXPECT_EQ(cap_diff(diff), diff.substr(0, 199990) + "\n[diff truncated]");
  EXPECT_EQ(cap_diff(std::string(200000, 'y')), std::string(200000, 'y'));
  std::string longer = std::string(199'990, 'a') + "\n" + std::string(10, 'b');
  EXPECT_EQ(cap_diff(longer), std::string(199'990, 'a') + "\n[diff truncated]");
  // No line feed to go back to: the cut stays on a character boundary.
  std::string wide(199999, 'z');
  wide += "\xC3\xA9\xC3\xA9";  // é straddles byte 200,000
  EXPECT_EQ(cap_diff(wide), std::string(199999, 'z') + "\n[diff truncated]");
  std::string no_newline = std::string(199'999, 'a') + "\u00e9" + "zz";
  EXPECT_EQ(cap_diff(no_newline), std::string(199'999, 'a') + "\n[diff truncated]");
}

}  // namespace
}  // namespace tarn_core::changes
