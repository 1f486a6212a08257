#include "shell/save_file_chooser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "shell/display_for_tests.hpp"
#include "shell/file_dialog_fixture_for_tests.hpp"
#include "support/temp_env.hpp"

namespace tarn::shell {
namespace {

using namespace std::chrono_literals;

struct ChooserFixture : FileDialogFixture {
  ChooserFixture() : FileDialogFixture("dev.tarn.SaveChooserTest") {}

  ShellSaveFileChooser chooser{shell};
};

const save_dialog::SaveRequest kRequest{
    .window = "main", .title = "Save image", .file_name = "shot.png", .filter_name = "PNG", .extension = "png"};

void propose_and_answer() {
  ChooserFixture f;
  const auto folder = test_support::make_temp_dir("save-chooser");

  struct Case {
    GtkResponseType response;
    save_dialog::SaveAnswer answer;
  };
  for (const Case& c : {Case{GTK_RESPONSE_ACCEPT, folder / "shot.png"}, Case{GTK_RESPONSE_CANCEL, std::nullopt}}) {
    // Asked from a worker, as a command on the blocking pool asks.
    auto asked = std::async(std::launch::async, [&] { return f.chooser.choose(kRequest); });
    GtkFileChooserDialog* dialog = f.dialog();
    ASSERT_NE(dialog, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Save image");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), f.shell.find("main")->window);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "PNG");
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "shot.png");
    g_free(name);

    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    ASSERT_TRUE(f.run_until([&] {
      gchar* now = gtk_file_chooser_get_current_folder(chooser);
      const bool there = now != nullptr && folder == now;
      g_free(now);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(f.run_until([&] { return asked.wait_for(0s) == std::future_status::ready; }));
    const auto answer = asked.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST(ShellSaveFileChooser, TheDialogProposesTheNameOverItsWindowAndAnswersWhatThePersonChose) {
  TARN_NEED_DISPLAY();
  // A file chooser makes GLib outgrow its first quark table, which it drops
  // on purpose; LeakSanitizer reports that at exit with too short a stack to
  // suppress. So the dialog runs in a child that ends without the check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        propose_and_answer();
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::shell
