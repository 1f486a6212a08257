#pragma once
// The Jev decider over a home folder of its own, its switch in the test's
// hand, and the Jev fake it talks to over loopback HTTPS.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/engines/jev/jev_decider.hpp"
#include "core/json.hpp"
#include "support/jev_fake.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::jev::testing_support {

namespace json = tarn_core::json;

class JevDeciderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(fake.origin().empty()) << "the Jev fake did not start"; }

  void save_fake_key() { ASSERT_TRUE(decider.save_key(std::string(test_support::JevFake::kKey))); }

  /// The fake's next answers, a JSON array of scripted answers.
  void answer(const std::string& answers) { ASSERT_TRUE(fake.set(R"({"answers":)" + answers + "}")); }

  /// A room of `ids`, each its own name, asked about one message.
  static RoutingQuestion room_of(const std::vector<std::string>& ids) {
    RoutingQuestion question{.room = "Room", .humans = {"Pessoa"}, .author = "Pessoa", .text = "Who knows?"};
    for (const auto& id : ids) question.candidates.push_back({.id = id, .name = id, .summary = {}, .team = {}});
    return question;
  }

  std::size_t request_count() const { return fake.requests().size(); }

  /// The last request the fake was sent.
  json::Value last_request() const {
    auto all = fake.requests();
    return all.empty() ? json::Value() : all.back();
  }

  test_support::JevFake fake;
  std::filesystem::path home = test_support::make_temp_dir("jev-home");
  bool enabled = true;
  JevDecider decider{home, [this] { return enabled; }};
};

}  // namespace tarn::bots::jev::testing_support
