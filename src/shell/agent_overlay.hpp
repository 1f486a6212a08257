#pragma once
// Paints the agent's overlay over a page in a native view: the frame that
// says an agent works in the tab, the click ripple, the pointer, the agent's
// badge and the action's label or the waiting spinner.

#include <cairo.h>

#include "browser/agent_pointer.hpp"

namespace tarn::shell {

/// `width` and `height` are the view's allocated size; `clock` is the
/// animation clock, which turns the spinner.
void paint_overlay(cairo_t* cr, const browser::PointerOverlay& overlay, double width, double height, double clock);

/// Seconds since the clock was first read in the process.
double animation_clock();

}  // namespace tarn::shell
