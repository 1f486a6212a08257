#include "shell/page_background.hpp"

#include <fmt/format.h>

#include <string>

namespace tarn::shell {
namespace {

GdkRGBA page_background() {
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, kPageBackground);
  return colour;
}

// The display fills a newly mapped window with its own background before the toolkit draws: without one, the
// window shows whatever lay under it. No style sheet reaches that one.
void paint_window_on_realize(GtkWidget* window, gpointer) {
  const GdkRGBA colour = page_background();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

void paint_page_background(GtkWindow* window, WebKitWebView* view) {
  const GdkRGBA colour = page_background();
  webkit_web_view_set_background_color(view, &colour);
  // The window's own node only: the theme still draws everything inside it.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: {}; }}", kPageBackground);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "realize", G_CALLBACK(paint_window_on_realize), nullptr);
}

}  // namespace tarn::shell
