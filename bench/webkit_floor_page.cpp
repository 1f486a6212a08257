// The floor the desktop benchmarks compare Tarn against: one GTK window with a
// WebKitGTK view on a page that draws each key in requestAnimationFrame.
// Prints "first-content <epoch ms> <ms since the navigation started>" once the
// page has drawn its first frame. Given a URI, it shows that page instead and
// prints each title that page sets itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: #1e1e1e; color: #d4d4d4; font: 15px monospace; }
#line { padding: 40px; white-space: pre; }
</style></head><body><div id="line">$ </div><script>
const line = document.getElementById('line');
let typed = '';
document.addEventListener('keydown', (e) => {
  e.preventDefault();
  const key = e.ctrlKey ? '' : e.key.length === 1 ? e.key : '';
  requestAnimationFrame(() => {
    typed = e.ctrlKey && e.key === 'u' ? '' : typed + key;
    line.textContent = '$ ' + typed;
  });
});
requestAnimationFrame(() => requestAnimationFrame(() => {
  document.title = 'first-content ' + (performance.timeOrigin + performance.now()).toFixed(1) + ' ' +
      performance.now().toFixed(1);
}));
</script></body></html>)";

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0') {
    std::printf("%s\n", title);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "webkit-floor-page");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 1) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
