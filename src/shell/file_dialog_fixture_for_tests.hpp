#pragma once
// A shell with its main window open, for tests of the file dialogs it shows
// over that window: the main loop run until a condition holds, and the file
// chooser dialog once it is on screen.

#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "shell/gtk_shell.hpp"
#include "shell/no_commands_for_tests.hpp"

namespace tarn::shell {

struct FileDialogFixture {
  explicit FileDialogFixture(const char* application_id)
      : context(generated_context(assets)),
        app(g_application_new(application_id, G_APPLICATION_NON_UNIQUE)),
        shell(app, context, state, runtime, commands, false) {
    shell.open_window(context.config.windows.at(0));
  }
  ~FileDialogFixture() {
    for (const std::string& label : shell.labels()) shell.destroy(label);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(app);
  }
  FileDialogFixture(const FileDialogFixture&) = delete;
  FileDialogFixture& operator=(const FileDialogFixture&) = delete;

  /// Runs the main loop until `ready` holds, for at most ten seconds.
  template <typename F>
  bool run_until(F ready) {
    using namespace std::chrono_literals;
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!ready() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return ready();
  }

  /// The file chooser dialog once it is on screen; null when none came.
  GtkFileChooserDialog* dialog() {
    GtkFileChooserDialog* found = nullptr;
    run_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* it = windows; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
          found = GTK_FILE_CHOOSER_DIALOG(it->data);
        }
      }
      g_list_free(windows);
      return found != nullptr;
    });
    return found;
  }

  const AssetTable assets{};
  ApplicationContext context;
  StateRegistry state;
  Runtime runtime{Runtime::Options{1, 1}};
  NoCommands commands;
  GApplication* app;
  Shell shell;
};

}  // namespace tarn::shell
