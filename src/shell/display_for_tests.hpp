#pragma once
// For the shell's tests that need GTK and so a display; scripts/test gives
// them one under Xvfb, and without one they are skipped (failed in CI).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/machine_needs.hpp"

#define TARN_NEED_DISPLAY() TARN_NEED(gtk_init_check(nullptr, nullptr), "needs a display for GTK")
