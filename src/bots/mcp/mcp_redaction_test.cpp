#include "bots/mcp/mcp_redaction.hpp"

#include <gtest/gtest.h>

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

json::Value redaction_input(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

TEST(McpRedaction, SecretValuesComeFromHeadersAndMarkedEnv) {
  const std::string token(20, 't');
  const auto secrets = secret_values(redaction_input(R"({"headers":{"Authorization":"Bearer )" + token +
                                            R"(","X-Short":"12345"},"env":{"GITHUB_PERSONAL_ACCESS_TOKEN":"ghp_123456",
                                            "my_Api_Key":"apikey-1","DB_PASSWORD":"hunter-22","PATH":"/usr/local/bin",
                                            "NUMBER_KEY":7}})"));
  EXPECT_EQ(secrets, (SecretValues{"Bearer " + token, "apikey-1", "ghp_123456", "hunter-22", token}));
  EXPECT_TRUE(secret_values(redaction_input(R"({"command":"x"})")).empty());
}

TEST(McpRedaction, AnswersAreRedactedJoinedAndCut) {
  const SecretValues secrets{"sekrit-123"};
  const std::string long_error(10000, 'e');
  const std::string long_ok(30000, 'o');
  std::string accents;
  for (int i = 0; i < 22001; ++i) accents += "\xC3\xA9";  // é
  const struct {
    std::string result;
    ToolAnswer answer;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"a sekrit-123 b sekrit-123"}]})", {true, "a [redacted] b [redacted]"}},
      {R"({"content":[{"type":"text","text":"one"},{"type":"image","data":"x"},{"type":"text","text":"two"}]})",
       {true, "one\ntwo"}},
      {R"({"content":[],"structuredContent":{"a":1,"sekrit-123":2}})", {true, R"({"a":1})"}},
      {R"({"structuredContent":{"a":1},"isError":true})", {false, "The MCP tool returned an error."}},
      {R"({})", {true, "The MCP tool returned no text."}},
      {R"({"isError":true})", {false, "The MCP tool returned no text."}},
      {R"({"isError":"yes","content":[{"type":"text","text":"fine"}]})", {true, "fine"}},
      {R"({"isError":true,"content":[{"type":"text","text":")" + long_error + R"("}]})",
       {false, std::string(6000, 'e')}},
      {R"({"content":[{"type":"text","text":")" + long_ok + R"("}]})", {true, std::string(22000, 'o')}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_tool_result(redaction_input(c.result), secrets), c.answer) << c.result.substr(0, 100);
  }
  auto cut = convert_tool_result(redaction_input(R"({"content":[{"type":"text","text":")" + accents + R"("}]})"), {});
  EXPECT_EQ(cut.text, accents.substr(0, 44000)) << "cut by characters, never inside one";
}

TEST(McpRedaction, KeyShapedWordsAreRedactedWhereverTheyStand) {
  const struct {
    std::string text;
    std::string redacted;
  } cases[] = {
      {"key: sk-ant-api03-Zx81kQpLm0vNw7TyRb.", "key: [redacted]."},
      {R"({"t":"ghp_0123456789abcdefghij"})", R"({"t":"[redacted]"})"},
      {"AKIAIOSFODNN7EXAMPLE and AIzaSyA-1234567890abcdefghijklmnop", "[redacted] and [redacted]"},
      {"sk-short stays, as does task-sk-ant-api03-Zx81kQpLm0vNw7", "sk-short stays, as does task-sk-ant-api03-Zx81kQpLm0vNw7"},
      {"commit 4b825dc642cb6eb9a060e54bf8d69288fbee4904", "commit 4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_key_patterns(c.text), c.redacted) << c.text;
  // Without configured secrets the patterns still apply, to values and member names.
  json::Value value = redaction_input(R"({"a":["xoxb-123456789012-abcdefghij"],"sk-ant-api03-Zx81kQpLm0vNw7TyRb":1})");
  redact_value(value, {});
  EXPECT_EQ(json::write(value), R"({"a":["[redacted]"]})");
}

}  // namespace
}  // namespace tarn::bots::mcp
