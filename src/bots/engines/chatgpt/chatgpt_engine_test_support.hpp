#pragma once
// Test helpers for the ChatGPT engine: an account access that answers a fixed
// token, and one HTTPS fake of the OpenAI interface shared by a test suite.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/model/chatgpt_access.hpp"
#include "core/json.hpp"
#include "support/chatgpt_fake.hpp"

namespace tarn::bots::chatgpt_engine {

/// `text` parsed; a failure fails the test and gives null.
inline tarn_core::json::Value parsed(std::string_view text) {
  auto value = tarn_core::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : tarn_core::json::Value();
}

/// The token the fake accepts by default.
inline constexpr const char* kFakeToken = "test-access-token";

/// A signed-in account that always has this token, or the set failure.
class FixedAccess final : public ChatGptAccess {
 public:
  std::expected<ChatGptToken, ChatGptAccessFailure> access_token() override {
    ++asked;
    if (failure) return std::unexpected(*failure);
    return ChatGptToken(token, session);
  }
  bool plan_usage_on() const override { return plan_on; }

  std::string token = kFakeToken;
  std::uint64_t session = 0;
  std::optional<ChatGptAccessFailure> failure;
  bool plan_on = true;
  int asked = 0;
};

/// A suite whose tests share one fake; each test scripts it anew.
class ChatGptFakeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new test_support::ChatGptFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(fake_->origin().empty()) << "the fake ChatGPT services did not start";
    ASSERT_TRUE(fake_->set(R"({"responses": [], "models": null, "models_answer": null, "api_token": "test-access-token"})"));
    before_ = fake_->requests().size();
  }

  /// Scripts the fake with `settings`, a JSON object text.
  static void script(const std::string& settings) { ASSERT_TRUE(fake_->set(settings)); }

  /// The bodies this test sent to `path`, parsed, oldest first.
  std::vector<tarn_core::json::Value> sent(const std::string& path = "/v1/responses") const {
    std::vector<tarn_core::json::Value> bodies;
    const auto all = fake_->requests();
    for (std::size_t i = before_; i < all.size(); ++i) {
      const auto& fields = *all[i].as_object();
      if (*fields.find("path")->as_string() != path) continue;
      const auto& text = *fields.find("body")->as_string();
      auto parsed = tarn_core::json::parse(text.empty() ? "null" : text);
      bodies.push_back(parsed ? std::move(*parsed) : tarn_core::json::Value());
    }
    return bodies;
  }

  inline static test_support::ChatGptFake* fake_ = nullptr;
  std::size_t before_ = 0;
};

}  // namespace tarn::bots::chatgpt_engine
