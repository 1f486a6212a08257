// A window the shell opens: until its page has drawn it shows the pages' own
// background, and the toolkit's dark look is asked for before it is shown.
// The case runs in a fresh process: the toolkit's settings are made once per
// process, and other tests' dialogs ask for the dark look too.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "shell/application_context.hpp"
#include "shell/asset_table.hpp"
#include "shell/display_for_tests.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/no_commands_for_tests.hpp"
#include "shell/page_background.hpp"

namespace tarn::shell {
namespace {

// As "rgb(r,g,b)": the view keeps its colour in eight bits a channel, so doubles would not compare equal.
std::string colour_text(const GdkRGBA& colour) {
  gchar* text = gdk_rgba_to_string(&colour);
  std::string out = text;
  g_free(text);
  return out;
}

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

// Each window as it was shown, with whether the dark look was asked for by then.
std::vector<std::pair<GtkWidget*, bool>> g_shown;

gboolean note_shown(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (GTK_IS_WINDOW(widget)) g_shown.emplace_back(widget, prefers_dark());
  return TRUE;
}

void open_a_window_and_look_at_it() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, note_shown, nullptr, nullptr);
  const AssetTable assets{};
  const ApplicationContext context = generated_context(assets);
  StateRegistry state;
  Runtime runtime{Runtime::Options{1, 1}};
  NoCommands commands;
  GApplication* app = g_application_new("dev.tarn.ShellWindowsTest", G_APPLICATION_NON_UNIQUE);
  {
    Shell shell(app, context, state, runtime, commands, false);
    ShellWindow& win = shell.open_window(context.config.windows.at(0));
    const std::vector<std::pair<GtkWidget*, bool>> shown_dark{{GTK_WIDGET(win.window), true}};
    EXPECT_EQ(g_shown, shown_dark);

    GdkRGBA page{};
    ASSERT_TRUE(gdk_rgba_parse(&page, kPageBackground));
    GdkRGBA view{};
    webkit_web_view_get_background_color(win.view, &view);
    EXPECT_EQ(colour_text(view), colour_text(page));
    GdkRGBA* window = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(win.window)), GTK_STATE_FLAG_NORMAL,
                          "background-color", &window, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(colour_text(*window), colour_text(page));
    gdk_rgba_free(window);
    shell.destroy(win.label);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  g_object_unref(app);
}

TEST(ShellWindows, AWindowIsShownDarkWithThePagesBackgroundBeforeItsPageDraws) {
  TARN_NEED_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        open_a_window_and_look_at_it();
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::shell
