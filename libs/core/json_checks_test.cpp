/*
 * Mixes good input with near misses that break a single condition, so a loosened check shows up as
 * an extra text or an accepted id.
 */
#include "core/json_checks.hpp"

#include <gtest/gtest.h>

namespace tarn_core::json {
namespace {

TEST(JsonChecks, ToolResultKeepsOnlyStringTextItems) {
  // Between the two good items stand a wrong type, a numeric text, a missing text, a bare string
  // and a missing type.
  auto content = parse(R"([{"type":"text","text":"a"},{"type":"image","text":"x"},{"type":"text","text":5},)"
                       R"({"type":"text"},"loose",{"text":"y"},{"type":"text","text":"b"}])");
  ASSERT_TRUE(content);
  EXPECT_EQ(tool_result_texts(*content), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(tool_result_texts(Value("not a list")).empty());
}

TEST(JsonChecks, ObjectIdNeedsFortyOrSixtyFourLowerHexDigits) {
  const std::string hex40(40, 'a');
  // 60 + 4 characters make 64, mixing digits and letters.
  const std::string hex64 = std::string(60, '0') + "9fed";
  const struct {
    std::string id;
    bool full;
  } cases[] = {
      {hex40, true},        {hex64, true},         {std::string(39, 'a'), false}, {std::string(41, 'a'), false},
      {std::string(63, 'a'), false}, {"", false},  {std::string(39, 'a') + "A", false},
      {std::string(39, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_object_id(c.id), c.full) << c.id;
  }
}

}  // namespace
}  // namespace tarn_core::json
