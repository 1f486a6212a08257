#include "shell/start_theme.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "core/process.hpp"

// From start_theme/start_theme.gresource.xml, compiled by the build.
extern "C" void tarn_start_theme_register_resource(void);

namespace tarn::shell {
namespace {

// The toolkit finds a theme named this at /org/gtk/libgtk/theme/TarnStart/.
constexpr const char* kStandIn = "TarnStart";
constexpr const char* kThemeVariable = "GTK_THEME";

bool g_named = false;
bool g_deferred = false;

}  // namespace

void name_start_theme() {
  // The variable is the only way to name a theme before the settings exist;
  // it is set until they are made, so neither the engine's processes nor any
  // other child ever see it.
  if (!tarn_core::process::set_own_variable(kThemeVariable, kStandIn)) {
    return;  // the user's theme loads as it always does
  }
  tarn_start_theme_register_resource();
  g_named = true;
}

void defer_toolkit_theme() {
  if (!std::exchange(g_named, false)) {
    return;
  }
  gtk_settings_get_default();
  // Only removes a name, which frees nothing another thread may read.
  tarn_core::process::unset_own_variable(kThemeVariable);
  g_deferred = true;
}

void load_toolkit_theme() {
  if (!std::exchange(g_deferred, false)) {
    return;
  }
  // Back to the session's value, which loads its theme; the setting then
  // follows the desktop's changes as it did before.
  gtk_settings_reset_property(gtk_settings_get_default(), "gtk-theme-name");
}

}  // namespace tarn::shell
