/*
 * Shows a native save dialog on the main thread while the calling thread waits in choose(). The
 * answer lives in a shared slot that starts out as "cancelled"; the response handler overwrites it
 * when a file is accepted, then calls `finish` to release the caller. A SaveJob carries the slot
 * and `finish` from the code that builds the dialog to that handler.
 */
#include "shell/save_file_chooser.hpp"

#include <memory>

#include "shell/dark_dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/window_labels.hpp"

namespace tarn::shell {
namespace {

using Answer = std::expected<save_dialog::SaveAnswer, std::string>;

struct SaveJob {
  std::shared_ptr<Answer> answer;
  std::move_only_function<void()> finish;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the job allocated in choose(), so it is freed on return whatever the response was.
  std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null for a place that is no local file, such as a network location without a mount.
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      *job->answer = save_dialog::SaveAnswer(std::filesystem::path(chosen));
      g_free(chosen);
    } else {
      *job->answer = std::unexpected(std::string("The selected destination is not a local file."));
    }
  }
  // A native dialog belongs to whoever created it, not to GTK's window list, so this drops the
  // reference from choose().
  g_object_unref(dialog);
  // Comes last because choose() reads the answer as soon as it is released.
  job->finish();
}

}  // namespace

std::expected<save_dialog::SaveAnswer, std::string> ShellSaveFileChooser::choose(
    const save_dialog::SaveRequest& request) {
  auto answer = std::make_shared<Answer>(save_dialog::SaveAnswer());
  // The request and the slot's pointer are copied in, so the dialog's code does not depend on
  // choose() still being on the stack.
  const bool answered = run_on_main_thread_until([this, request, answer](std::move_only_function<void()> finish) {
    ShellWindow* win = shell_.find(request.window);
    if (win == nullptr) win = shell_.find(kMainWindowLabel);
    prefer_dark_dialogs();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), win ? win->window : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    // Extension "png" gives the pattern "*.png".
    gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* job = new SaveJob{answer, std::move(finish)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!answered) return save_dialog::SaveAnswer();
  return *answer;
}

}  // namespace tarn::shell
