// The page's alert() and confirm() as native message dialogs, answered
// asynchronously so the main loop never waits on the user.

#include "shell/dark_dialogs.hpp"
#include "shell/gtk_shell.hpp"

namespace tarn::shell {
namespace {

void on_response(GtkDialog* native, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    // Closing the dialog by its frame or with Escape gives a response other than OK, so confirm()
    // returns false.
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog);
  // Gives back the reference taken when the signal was connected.
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(native));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Automated sessions answer dialogs through the driver.
  if (webkit_web_view_is_controlled_by_automation(view) ||
      (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) {
    // FALSE leaves the dialog to WebKit's own handling, which is also where prompts and
    // before-unload questions go.
    return FALSE;
  }
  // For a view that sits in no window this returns some other widget, so the type is checked
  // before it is used as the parent.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  prefer_dark_dialogs();
  // The page's text is an argument to "%s", so a percent sign in it is shown as it stands.
  GtkWidget* native = gtk_message_dialog_new(
      GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(native), "Tarn");
  // The extra reference keeps WebKit's dialog alive after this handler returns; the page's script
  // stays paused until on_response closes it.
  g_signal_connect(native, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
  gtk_widget_show(native);
  return TRUE;
}

}  // namespace

void install_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace tarn::shell
