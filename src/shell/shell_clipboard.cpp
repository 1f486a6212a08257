/*
 * Composes text and puts it on the desktop clipboard in one main-thread task while the caller
 * waits. The result is true when text was set, false when `compose` had none to give, and an error
 * when there is no clipboard or the task did not run.
 */
#include "shell/shell_clipboard.hpp"

#include <memory>
#include <utility>

#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"

namespace tarn::shell {

std::expected<bool, std::string> ShellClipboard::copy_on_main(
    std::move_only_function<std::optional<std::string>()> compose) {
  auto answer = std::make_shared<std::optional<std::expected<bool, std::string>>>();
  const bool ran = run_on_main_thread_and_wait([answer, compose = std::move(compose)]() mutable {
    const auto text = compose();
    if (!text) {
      *answer = false;
      return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (clipboard == nullptr) {
      *answer = std::unexpected(std::string("The desktop clipboard is unavailable"));
      return;
    }
    gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
    *answer = true;
  });
  if (!ran) return std::unexpected(std::string("Could not reach the desktop clipboard"));
  // The outer optional is still empty if the task set no result, which keeps the dereference below
  // valid.
  if (!*answer) return std::unexpected(std::string("The clipboard request did not finish"));
  return **answer;
}

}  // namespace tarn::shell
