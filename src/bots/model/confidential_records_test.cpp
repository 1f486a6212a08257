/*
 * Tests how the JSON of a ledger and a turn plan is read: which shapes fall back to defaults,
 * which fail, and with which exact error text. Both tests read through one helper that parses
 * first and maps second.
 */
#include "bots/model/confidential_records.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/must.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// An error returned from here comes from the mapping, since the parse result goes to must first.
template <typename T>
std::expected<T, std::string> marks_from_value(const std::string& text) {
  auto value = json::parse(text);
  test_support::must(value, "not JSON: " + text);
  auto read = json::from_value<T>(*value);
  if (!read) return std::unexpected(read.error().message);
  return std::move(*read);
}

TEST(ConfidentialRecordsJson, EveryLedgerMemberIsDefaulted) {
  // An empty array fills no position, so both fields take their defaults; the unknown key is
  // ignored.
  for (const std::string text : {"{}", "[]", R"({"other": 1})"}) {
    auto ledger = marks_from_value<Ledger>(text);
    ASSERT_TRUE(ledger) << text << ": " << ledger.error();
    EXPECT_TRUE(ledger->marked.empty());
    EXPECT_TRUE(ledger->plans.empty());
  }
  EXPECT_EQ(json::to_json(Ledger{}), R"({"marked":[],"plans":{}})");
  // Read by position: the inner array fills marked, the first field, and plans stays defaulted.
  auto shorter = marks_from_value<Ledger>(R"([["a"]])");
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ(shorter->marked, std::vector<std::string>{"a"});
}

TEST(ConfidentialRecordsJson, WrongShapesFailWithTheReadersTexts) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"plans": {"a": {}}})", "missing field `confidential`"},
      {R"({"plans": []})", "invalid type: sequence, expected a map"},
      {"7", "invalid type: integer `7`, expected struct Ledger"},
  };
  for (const auto& c : cases) EXPECT_EQ(marks_from_value<Ledger>(c.text).error(), c.message) << c.text;
  // Unlike Ledger, TurnPlan has no default for its one field, so an empty array is too short.
  EXPECT_EQ(marks_from_value<TurnPlan>("[]").error(), "invalid length 0, expected struct TurnPlan with 1 element");
  EXPECT_TRUE(marks_from_value<TurnPlan>(R"({"confidential": true, "extra": 1})").value().confidential);
}

}  // namespace
}  // namespace tarn::bots
