/*
 * Checks the argument reader through a table of JSON calls and their expected refusals, then the
 * reason rule by itself. Rows with more than one mistake or with mixed items pin down the order of
 * the checks and what counts as an item.
 */
#include "bots/tools/access_ask.hpp"

#include <gtest/gtest.h>

#include "bots/tools/tool_answer.hpp"

namespace tarn::bots::tools {
namespace {

namespace json = tarn_core::json;

// Gives "p0" to "p20" as quoted JSON strings, one item over the limit.
std::string twenty_one_items() {
  std::string items;
  for (int i = 0; i < 21; ++i) items += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  return items;
}

TEST(AccessAsk, ReadsKindItemsAndReasonInThatOrder) {
  struct Case {
    std::string arguments;
    std::string refusal;  // empty: read
    // Compared only in rows that expect success.
    std::size_t items = 0;
  };
  // In the second row the blank and the number 3 are dropped, leaving one item. The "all" row also
  // has items of the wrong type, yet must be refused for its kind, which is checked first.
  const Case cases[] = {
      {R"({"kind":"workers","items":["x"],"reason":"r"})", "", 1},
      {R"({"kind":"commands","items":["  ",3,"a"],"reason":" ok "})", "", 1},
      {R"({"kind":"commands","items":[)" + twenty_one_items() + R"(],"reason":"r"})",
       "Informe de 1 a 20 itens em items."},
      {R"({"kind":"all","items":"x","reason":"r"})", "Informe kind: \"project\" ou \"commands\"."},
      {R"({"items":["x"],"reason":"r"})", "Informe kind: \"project\" ou \"commands\"."},
      {R"({"kind":"project","items":[],"reason":"r"})", "Informe de 1 a 20 itens em items."},
      {R"({"kind":"project","items":["x"],"reason":"   "})", "Informe o motivo com o campo reason."},
      {R"({"kind":"project","items":["x"],"reason":["r"]})", "Informe o motivo com o campo reason."},
      {R"(["project"])", "Informe kind: \"project\" ou \"commands\"."},
  };
  for (const Case& c : cases) {
    // The parse result is used unchecked, so each row must be valid JSON, even where its shape is
    // wrong.
    auto ask = read_access_ask(*json::parse(c.arguments));
    if (c.refusal.empty()) {
      ASSERT_TRUE(ask) << c.arguments << ": " << ask.error();
      EXPECT_EQ(ask->items.size(), c.items) << c.arguments;
    } else {
      ASSERT_FALSE(ask) << c.arguments;
      EXPECT_EQ(ask.error(), c.refusal) << c.arguments;
    }
  }
  auto workers = read_access_ask(*json::parse(R"({"kind":"workers","items":[" loja "],"reason":" r "})"));
  // "workers" is folded into Project, so the caller cannot tell the two words apart afterwards.
  EXPECT_EQ(workers->kind, AccessAsk::Kind::Project);
  EXPECT_EQ(workers->items, std::vector<std::string>{"loja"});
  EXPECT_EQ(workers->reason, "r");
}

TEST(RequiredReason, CutsToFiveHundredCharacters) {
  std::string long_reason;
  // "é" takes two bytes in UTF-8, so 500 of the 600 characters are 1000 bytes; a cut counted in
  // bytes would leave 500.
  for (int i = 0; i < 600; ++i) long_reason += "é";
  auto reason = required_reason(json::Object{{"reason", long_reason}});
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->size(), 1000u);
  EXPECT_EQ(*required_reason(json::Object{{"reason", "  ok  "}}), "ok");
  EXPECT_EQ(json::write(tool_text_result("", false)), R"({"content":[{"type":"text","text":""}],"isError":false})");
}

}  // namespace
}  // namespace tarn::bots::tools
