#include "shell/application_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace tarn::shell {
namespace {

TEST(ApplicationContext, ConfiguresTheMainWindow) {
  const AssetTable empty{};
  const ApplicationContext context = generated_context(empty);
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tarn");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(900, 560));
  EXPECT_EQ(context.config.identifier, kApplicationId);
  EXPECT_TRUE(context.config.identifier.ends_with(".tarn-ide"));
  EXPECT_EQ(context.config.version, "0.9.18");
}

TEST(ApplicationContext, BuildsOnAnEightMebibyteThread) {
  const AssetTable empty{};
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto built = build_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return generated_context(empty);
  });
  ASSERT_TRUE(built);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);

  auto failed = build_on_context_thread([]() -> ApplicationContext { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("panicked during its creation"), std::string::npos);
}

}  // namespace
}  // namespace tarn::shell
