/*
 * Sets the dark preference on the settings object GTK's widgets share.
 */
#include "shell/dark_dialogs.hpp"

#include <gtk/gtk.h>

namespace tarn::shell {

void prefer_dark_dialogs() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // Skipped when already on, so repeat calls send no property notification.
  if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace tarn::shell
