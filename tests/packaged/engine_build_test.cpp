// The engine's build settings compiled as a packaged build compiles them,
// without the test overrides.
#include "browser/engine_build.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

TEST(PackagedBuild, NoEnvironmentNamesAnotherEngineSigningKey) {
  const std::string_view built = TARN_ENGINE_PUBLIC_KEY;
  ASSERT_FALSE(built.empty()) << "the packaged build names the key its engines are signed with";
  test_support::ScopedEnv other("TARN_ENGINE_PUBLIC_KEY", "c29tZWJvZHkgZWxzZSdzIGtleQ==");
  EXPECT_EQ(engine_public_key(), std::string(built));
}

}  // namespace
}  // namespace tarn::browser
