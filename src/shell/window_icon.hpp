#pragma once
// The default window icon compiled into tarn-ide: the icon set's 32x32 PNG as
// straight 8-bit RGBA, rows top to bottom.

#include <cstddef>
#include <span>

typedef struct _GdkPixbuf GdkPixbuf;

namespace tarn::shell {

inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

/// The icon generated at build time from icons/32x32.png.
WindowIcon default_window_icon();

/// A pixbuf over the icon's bytes (which must outlive it); the caller owns
/// the reference. Null for an icon whose size does not match its bytes.
GdkPixbuf* window_icon_pixbuf(const WindowIcon& icon);

/// Makes `icon` the icon of every window that has none of its own.
void apply_default_window_icon(const WindowIcon& icon);

}  // namespace tarn::shell
