/*
 * Shows a GTK folder chooser and returns at once; the answer comes later through the dialog's
 * response signal. A heap-allocated job carries the caller's callback and a reference to the
 * picker from open to that signal, so the picker must outlive an open dialog. An accepted local
 * folder becomes the next start folder, while a cancel leaves the old one in place.
 */
#include "shell/folder_picker.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "shell/dark_dialogs.hpp"

namespace tarn::shell {

namespace fs = std::filesystem;

namespace {

// The error_code overload reports failure as false instead of throwing, so a missing path simply
// counts as no folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

struct PickerJob {
  FolderPicker& picker;
  FolderPicker::Done done;
};

}  // namespace

fs::path picker_start_folder(const std::optional<fs::path>& last, const fs::path& home) {
  return last && is_folder(*last) ? *last : home;
}

struct FolderPickerCallbacks {
  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // Takes over the job that open allocated and frees it on return.
    std::unique_ptr<PickerJob> job(static_cast<PickerJob*>(data));
    std::optional<std::string> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
      // Null for a place that is no local folder.
      if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        answer = std::string(chosen);
        g_free(chosen);
      }
    }
    if (answer) job->picker.last_ = fs::path(*answer);
    // The job goes with this call; the dialog must not answer again.
    g_signal_handlers_disconnect_by_data(dialog, job.get());
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Runs last, with the dialog destroyed and last_ already set, so a callback that opens the
    // picker again starts in the new folder.
    job->done(std::move(answer));
  }
};

void FolderPicker::open(GtkWindow* parent, const std::string& title, Done done) {
  prefer_dark_dialogs();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, picker_start_folder(last_, g_get_home_dir()).c_str());
  auto* job = new PickerJob{*this, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(FolderPickerCallbacks::on_response), job);
  gtk_widget_show(dialog);
}

}  // namespace tarn::shell
