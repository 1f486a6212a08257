/*
 * Wraps raw RGBA bytes in a pixbuf without copying them and hands it to GTK as the default window
 * icon.
 */
#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

namespace tarn::shell {

GdkPixbuf* window_icon_pixbuf(const WindowIcon& icon) {
  // The pixbuf will read height rows of width * 4 bytes, so 32x32 must come with exactly 4096.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  // The bytes are constant program data, so the pixbuf need not copy them.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  // The pixbuf keeps its own reference.
  g_bytes_unref(bytes);
  return pixbuf;
}

void apply_default_window_icon(const WindowIcon& icon) {
  if (GdkPixbuf* pixbuf = window_icon_pixbuf(icon)) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

}  // namespace tarn::shell
