#pragma once
// For the shell's tests that need GTK and so a display; scripts/test gives
// them one under Xvfb, and without one they are skipped.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#define TARN_NEED_DISPLAY()                          \
  if (!gtk_init_check(nullptr, nullptr)) {           \
    GTEST_SKIP() << "GTK needs a display for this";  \
  }
