/*
 * Checks the choice of start folder on plain paths, then drives a real chooser over the shell's
 * main window with synthetic key events. The dialog works asynchronously, so the steps run the
 * main loop until a condition holds or the time limit passes. The GTK part runs in a child
 * process, whose exit code carries the result back to the test.
 */
#include "shell/folder_picker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/display_for_tests.hpp"
#include "shell/file_dialog_fixture_for_tests.hpp"
#include "support/temp_env.hpp"

namespace tarn::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FolderPicker, StartsInTheLastFolderWhileItIsOneElseAtHome) {
  const fs::path home = test_support::make_temp_dir("picker-home");
  const fs::path last = home / "work";
  fs::create_directories(last);
  test_support::write_file(home / "notes.txt", "x");

  EXPECT_EQ(picker_start_folder(std::nullopt, home), home);
  EXPECT_EQ(picker_start_folder(last, home), last);
  // "gone" was never created and notes.txt is a file: neither is a folder, so both fall back to
  // home.
  EXPECT_EQ(picker_start_folder(home / "gone", home), home);
  EXPECT_EQ(picker_start_folder(home / "notes.txt", home), home);
}

struct PickerFixture : FileDialogFixture {
  PickerFixture() : FileDialogFixture("dev.tarn.FolderPickerTest") {}

  // Just after the dialog appears its current folder can be null or still another one, so this
  // polls. GTK hands over a new string each time, which has to be freed on each pass.
  bool shows_folder(GtkFileChooser* chooser, const fs::path& folder) {
    return run_until([&] {
      gchar* now = gtk_file_chooser_get_current_folder(chooser);
      const bool there = now != nullptr && folder == now;
      g_free(now);
      return there;
    });
  }

  FolderPicker picker;
};

// A key pressed on the dialog, as the keyboard delivers it.
void press(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = state;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // GTK translates key bindings from the hardware keycode and group, not from the keyval alone, so
  // a matching pair is looked up in the keymap.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Dispatches the event within this call, without a trip through the display server.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void type_a_folder_and_open_again() {
  PickerFixture f;
  const fs::path project = test_support::make_temp_dir("picker-project");
  // The outer optional is empty until the callback runs; the inner one is empty when it ran
  // without a folder. A cancel thus reads as answered with nothing, not as still waiting.
  std::optional<std::optional<std::string>> answer;
  const auto open = [&] {
    // Clears the earlier answer, or the next wait would end at once on the old one.
    answer.reset();
    f.picker.open(f.shell.find("main")->window, "Choose a repository to add",
                  [&](std::optional<std::string> chosen) { answer = std::move(chosen); });
  };

  open();
  GtkFileChooserDialog* dialog = f.dialog();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a repository to add");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), f.shell.find("main")->window);
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(dialog)), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  EXPECT_TRUE(f.shows_folder(chooser, g_get_home_dir()));

  // Ctrl+L, the path, Enter.
  press(GTK_WIDGET(dialog), GDK_KEY_l, GDK_CONTROL_MASK);
  GtkWidget* entry = nullptr;
  ASSERT_TRUE(f.run_until([&] {
    entry = gtk_window_get_focus(GTK_WINDOW(dialog));
    // GtkSearchEntry is itself a GtkEntry, so it has to be ruled out separately: the path must go
    // into the location entry, not into a search.
    return entry != nullptr && GTK_IS_ENTRY(entry) && !GTK_IS_SEARCH_ENTRY(entry);
  }));
  gtk_entry_set_text(GTK_ENTRY(entry), project.c_str());
  press(GTK_WIDGET(dialog), GDK_KEY_Return, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(f.run_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::optional<std::string>(project.string()));

  // The next picker starts where this one ended; cancelling answers nothing.
  open();
  dialog = f.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(f.shows_folder(GTK_FILE_CHOOSER(dialog), project));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(f.run_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
}

TEST(FolderPicker, IsDarkTitledStartsAtHomeChoosesATypedFolderAndReopensThere) {
  TARN_NEED_DISPLAY();
  // As for the save chooser: GLib's dropped quark table would trip LeakSanitizer at exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failures recorded in the child do not reach the parent by themselves, so HasFailure is turned
  // into exit code 1. _Exit ends the child without running exit handlers.
  EXPECT_EXIT(
      {
        type_a_folder_and_open_again();
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::shell
