// The start's stand-in theme: the toolkit's settings are made without the
// theme, the variable that names the stand-in reaches nothing started later,
// and the session's own theme is the one that applies afterwards. Each case
// runs in a fresh process: the settings are made once per process.
#include "shell/start_theme.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/dark_dialogs.hpp"
#include "shell/display_for_tests.hpp"
#include "support/temp_env.hpp"

namespace tarn::shell {
namespace {

std::string theme_name() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

// The red of the theme's window colour; none under the stand-in, which defines no colours.
std::optional<double> theme_background_red() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA colour{};
  const bool found = gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color", &colour);
  gtk_widget_destroy(window);
  return found ? std::optional<double>(colour.red) : std::nullopt;
}

TEST(StartTheme, TheSessionsThemeAppliesOnceLoadedAndStaysThrough) {
  // A session whose settings file names HighContrast (window colour #fdfdfc; Adwaita's is #f6f5f4).
  const auto config = test_support::make_temp_dir("config");
  test_support::write_file(config / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=HighContrast\n");
  test_support::ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
  test_support::ScopedEnv theme("GTK_THEME", nullptr);
  // Not opened here: the toolkit's start runs threads, and the name is set before any.
  TARN_NEED(std::getenv("DISPLAY") != nullptr, "needs a display for GTK");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        name_start_theme();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        defer_toolkit_theme();
        EXPECT_EQ(std::getenv("GTK_THEME"), nullptr) << "the engine's processes would start with the stand-in";
        EXPECT_EQ(theme_background_red(), std::nullopt) << "the stand-in is in use until the load";
        load_toolkit_theme();
        EXPECT_EQ(theme_name(), "HighContrast");
        ASSERT_TRUE(theme_background_red().has_value());
        EXPECT_GT(*theme_background_red(), 0.98);
        // A later change of the theme's variant loads the session's theme again, not the stand-in.
        prefer_dark_dialogs();
        EXPECT_TRUE(theme_background_red().has_value());
        load_toolkit_theme();  // only the first call acts
        EXPECT_EQ(theme_name(), "HighContrast");
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StartTheme, AThemeTheUserNamesInTheVariableIsLeftAlone) {
  test_support::ScopedEnv theme("GTK_THEME", "HighContrast");
  TARN_NEED_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        name_start_theme();
        defer_toolkit_theme();
        EXPECT_STREQ(std::getenv("GTK_THEME"), "HighContrast");
        ASSERT_TRUE(theme_background_red().has_value());
        EXPECT_GT(*theme_background_red(), 0.98);
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::shell
