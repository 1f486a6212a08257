/*
 * Runs safe_target_name over a table of names: those fit for a recording come back trimmed, the
 * others come back as nullopt.
 */
#include "browser/element_actions.hpp"

#include <gtest/gtest.h>

namespace tarn::browser {
namespace {

TEST(ElementActions, ARecordedClickKeepsOnlyANameThatNamesNoPersonOrPlace) {
  struct Case {
    std::string name;
    std::optional<std::string> kept;
  };
  // The names of 60 and 61 letters mark the longest one kept. Digits alone do not rule a name out.
  const std::vector<Case> cases = {
      {"  Sign in  ", "Sign in"},
      {"Room 101", "Room 101"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"me@example.com", std::nullopt},
      {"https://example.com", std::nullopt},
      {"Call 0800 123", std::nullopt},
      {"Line\u0085break", std::nullopt},
      {"tab\there", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_target_name(c.name), c.kept) << c.name;
}

}  // namespace
}  // namespace tarn::browser
