/*
 * Runs one ShellClipboard through two requests from a worker thread while the test thread, acting
 * as the main thread, turns the GLib main loop. The test then checks which thread composed the
 * text and what the clipboard holds.
 */
#include "shell/shell_clipboard.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "shell/display_for_tests.hpp"

namespace tarn::shell {
namespace {

TEST(ShellClipboard, PutsTheComposedTextOnTheDesktopClipboardFromTheMainThread) {
  TARN_NEED_DISPLAY();
  ShellClipboard clipboard;
  std::thread::id composed_on;
  // Both results start as the opposite of what is expected, so a call that never assigned them
  // would fail the checks.
  std::expected<bool, std::string> copied = false;
  std::expected<bool, std::string> declined = true;
  std::atomic<bool> done = false;
  // Asked from a worker, as a command on the blocking pool asks.
  std::thread worker([&] {
    copied = clipboard.copy_on_main([&]() -> std::optional<std::string> {
      composed_on = std::this_thread::get_id();
      return "printf '%s\\n' 'header'";
    });
    declined = clipboard.copy_on_main([]() -> std::optional<std::string> { return std::nullopt; });
    done = true;
    // The loop may be blocked waiting for a source, and setting the flag alone would not wake it.
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_EQ(copied, true);
  EXPECT_EQ(declined, false);
  EXPECT_EQ(composed_on, std::this_thread::get_id());
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(text, "printf '%s\\n' 'header'");
  g_free(text);
}

}  // namespace
}  // namespace tarn::shell
