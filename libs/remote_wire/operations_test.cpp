/*
 * Pins the wire format of operations from four sides: stored fixtures that must survive a round
 * trip, alternative spellings that must settle on one output, malformed input that must fail with
 * a telling message, and the exact set of replayed methods. The fixtures drive the first and last
 * tests, so a new method needs a fixture file as well as its entries in the tables.
 */
#include "remote_wire/operations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "remote_wire/wire_fixtures_for_tests.hpp"

namespace remote_wire {
namespace {

// Files are named "{catalogue number}-{method}".
TEST(Operations, EveryMethodHasAFixtureInCatalogueOrderThatWritesBackByteForByte) {
  const auto ops = fixtures::all("operations");
  // Stops here on a mismatch, because the loop pairs fixture i with alternative i and a missing
  // file would make each later comparison fail too.
  ASSERT_EQ(ops.size(), kOperationCount);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    auto op = read_operation(ops[i].text);
    // Must be an ASSERT: the lines below dereference op, which holds no value after a failed read.
    ASSERT_TRUE(op) << ops[i].name << ": " << op.error();
    EXPECT_EQ(op->index(), i) << ops[i].name;
    // Drops the two-digit number and the hyphen, so "05-read" leaves "read". Numbers below ten
    // need their leading zero for this to work.
    EXPECT_EQ(ops[i].name.substr(3), method_name(*op));
    // Fixtures must be stored exactly as the writer prints them, with the same key order and
    // spacing and with null for unset optionals.
    EXPECT_EQ(tarn_core::json::to_json(*op), ops[i].text);
    auto again = read_operation(tarn_core::json::to_json(*op));
    ASSERT_TRUE(again);
    // Compares values as well as bytes, using the defaulted equality of the structs.
    EXPECT_EQ(*again, *op) << ops[i].name;
  }
}

TEST(Operations, TheMethodMayStandAnywhereAndOtherSpellingsWriteTheSameBytes) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The cases cover a tag placed last, a number for the name, the array form, ignored extra keys
  // and optionals filled in as null. In the last one the tab and the quote stay escaped, while the
  // slash and the accented letter are written as they are.
  const Case cases[] = {
      {R"({"path":"a","method":"read"})", R"({"method":"read","path":"a"})"},
      {R"({"path":"a","method":5})", R"({"method":"read","path":"a"})"},
      {R"(["read","a"])", R"({"method":"read","path":"a"})"},
      {R"([24])", R"({"method":"status"})"},
      {R"({"method":"status","path":"x","limit":[1,{}]})", R"({"method":"status"})"},
      {R"({"force":true,"method":"removeWorktree"})", R"({"method":"removeWorktree","force":true,"mergedHead":null})"},
      {R"({"method":"removeWorktree","force":true,"mergedHead":null})",
       R"({"method":"removeWorktree","force":true,"mergedHead":null})"},
      {R"({"method":"diff","path":"a","source":{"kind":"staged","hash":"abc"}})",
       R"({"method":"diff","path":"a","originalPath":null,"source":{"kind":"staged"}})"},
      {R"({"method":"prAction","number":4294967295,"action":{"kind":"close"}})",
       R"({"method":"prAction","number":4294967295,"action":{"kind":"close"},"head":null})"},
      {R"({"method":"write","path":"a","content":"\t\"/é","expectedHash":null})",
       R"({"method":"write","path":"a","content":"\t\"/é","expectedHash":null})"},
  };
  for (const auto& c : cases) {
    auto op = read_operation(c.text);
    ASSERT_TRUE(op) << c.text << ": " << op.error();
    EXPECT_EQ(tarn_core::json::to_json(*op), c.written) << c.text;
  }
}

TEST(Operations, RefusalsNameWhatIsWrong) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Includes both edges of the number range: 43 is one past "ports" at 42, and -1 is not taken as
  // an index at all. The endTurn cases go one level deeper at a time, showing that errors inside
  // nested records also reach the caller.
  const Case cases[] = {
      {R"({})", "missing field `method`"},
      {R"([])", "missing field `method`"},
      {R"("status")", "expected internally tagged enum Operation"},
      {R"({"method":"status","method":"status"})", "duplicate field `method`"},
      {R"({"method":"Status"})", "unknown variant `Status`, expected one of `land`, `beginTurn`"},
      {R"({"method":43})", "expected variant index 0 <= i < 43"},
      {R"({"method":-1})", "expected variant identifier"},
      {R"({"method":"commit","summary":"s","description":"","amend":false})", "missing field `allowPushed`"},
      {R"({"method":"search","directory":"","query":"","includeIgnored":false})", "missing field `includeHidden`"},
      {R"({"method":"history","limit":-1})", "expected u32"},
      {R"({"method":"prAction","number":1,"action":{"kind":"merge","method":"fast","auto":false}})",
       "unknown variant `fast`"},
      {R"({"method":"endTurn","begin":{"states":{},"truncated":false},"window":{"started_at":1,"ended_at":2}})",
       "missing field `shared`"},
      {R"({"method":"endTurn","begin":{"states":{"p":{}},"truncated":false},)"
       R"("window":{"started_at":1,"ended_at":2,"shared":false}})",
       "missing field `digest`"},
      {R"({"method":"endTurn","begin":{"states":{"p":{"digest":{"Metadata":[1]}}},"truncated":false},)"
       R"("window":{"started_at":1,"ended_at":2,"shared":false}})",
       "invalid length 1"},
  };
  for (const auto& c : cases) {
    auto op = read_operation(c.text);
    ASSERT_FALSE(op) << c.text;
    // Looks for a substring, so a reason may give just the start of a long message, such as the
    // first two names of the expected list.
    EXPECT_NE(op.error().find(c.reason), std::string::npos) << c.text << ": " << op.error();
  }
}

TEST(Operations, ChangingMethodsAreTheReplayedOnes) {
  // The views stay valid after op is gone, because they point at the literals of the names table
  // and not into the operation.
  std::set<std::string_view> replayed;
  for (const auto& f : fixtures::all("operations")) {
    auto op = read_operation(f.text);
    ASSERT_TRUE(op);
    if (is_replayed(*op)) replayed.insert(method_name(*op));
  }
  const std::set<std::string_view> want = {
      "land",   "createWorktree", "write",  "create",   "rename",   "delete",      "stage",      "unstage",
      "commit", "push",           "fetch",  "pull",     "forcePush", "createPr",   "prAction",   "prComment",
      "reply",  "resolve",        "discard", "draftCommit", "draftPr", "createGithubRemote", "removeWorktree"};
  // Compares whole sets, so a method wrongly flagged fails just as one left out does. The drafts
  // and fetch count as replayed too, while beginTurn and endTurn do not.
  EXPECT_EQ(replayed, want);
}

}  // namespace
}  // namespace remote_wire
