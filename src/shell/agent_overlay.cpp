/*
 * Paints the overlay with cairo in layers, from the frame at the view's edge up to the label or
 * spinner. Without a pointer position it stops after the frame. Otherwise the pointer's painter
 * returns where a badge would sit and where the label would start, a known agent's badge pushes
 * that start to the right, and the bubble is placed from the result. The helpers share one cairo
 * context, so each starts a fresh path and undoes the line caps or transforms it sets. The
 * overlay's opacity scales every alpha.
 */
#include "shell/agent_overlay.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <type_traits>
#include <variant>

#include "shell/agent_icon.hpp"

namespace tarn::shell {

namespace {

constexpr double kPi = std::numbers::pi;

struct Colour {
  double red, green, blue;
};
constexpr Colour kAccent{0.958, 0.592, 0.323};
constexpr Colour kInk{0.05, 0.05, 0.08};
constexpr Colour kLabelInk{0.1, 0.07, 0.04};
constexpr Colour kBadge{0.09, 0.09, 0.11};
constexpr Colour kWhite{1, 1, 1};

// Also the spinner disc's diameter, 2 × 11. The 26 in paint_overlay's clamp is this height plus a
// margin of 4, so these numbers must change together.
constexpr double kBubbleHeight = 22;
constexpr std::size_t kLongestLabel = 38;

void source(cairo_t* cr, Colour colour, double alpha) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, alpha);
}

struct Point {
  double x, y;
};

// Appends to the current path without clearing it or painting; the caller does both.
void add_path(cairo_t* cr, const std::vector<PathSegment>& path) {
  for (const PathSegment& segment : path) {
    std::visit(
        [cr](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, path_segment::MoveTo>) {
            cairo_move_to(cr, s.x, s.y);
          } else if constexpr (std::is_same_v<S, path_segment::LineTo>) {
            cairo_line_to(cr, s.x, s.y);
          } else if constexpr (std::is_same_v<S, path_segment::CurveTo>) {
            cairo_curve_to(cr, s.x1, s.y1, s.x2, s.y2, s.x, s.y);
          } else {
            // Takes whatever type is left, which is Close. A new kind of segment needs its own
            // branch, or it would close the path here.
            cairo_close_path(cr);
          }
        },
        segment);
  }
}

// Draws the pointer at `p`; gives the badge's centre and the label's anchor when there is no badge.
std::pair<Point, Point> paint_pointer(cairo_t* cr, Point p, bool caret, double o) {
  if (caret) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Built twice because cairo_stroke clears the path. The white stroke of 4.2 under the ink of
    // 1.8 leaves a halo of 1.2 on each side.
    auto bars = [&] {
      cairo_new_path(cr);
      cairo_move_to(cr, p.x - 5.2, p.y - 13);
      cairo_line_to(cr, p.x + 5.2, p.y - 13);
      cairo_move_to(cr, p.x, p.y - 13);
      cairo_line_to(cr, p.x, p.y + 13);
      cairo_move_to(cr, p.x - 5.2, p.y + 13);
      cairo_line_to(cr, p.x + 5.2, p.y + 13);
    };
    bars();
    source(cr, kWhite, o);
    cairo_set_line_width(cr, 4.2);
    cairo_stroke(cr);
    bars();
    source(cr, kInk, o);
    cairo_set_line_width(cr, 1.8);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // The text cursor is centred on the point, while the arrow below has its tip there, hence the
    // different offsets.
    return {{p.x + 14.2, p.y + 13}, {p.x + 14.2, p.y}};
  }
  cairo_new_path(cr);
  cairo_move_to(cr, p.x, p.y);
  cairo_line_to(cr, p.x, p.y + 22.1);
  cairo_line_to(cr, p.x + 5.85, p.y + 16.9);
  cairo_line_to(cr, p.x + 9.75, p.y + 26);
  cairo_line_to(cr, p.x + 13, p.y + 24.7);
  cairo_line_to(cr, p.x + 9.1, p.y + 15.6);
  cairo_line_to(cr, p.x + 16.25, p.y + 15.6);
  cairo_close_path(cr);
  source(cr, kWhite, o);
  // Keeps the path so that the ink outline can follow the same shape.
  cairo_fill_preserve(cr);
  source(cr, kInk, o);
  cairo_set_line_width(cr, 1.8);
  cairo_stroke(cr);
  return {{p.x + 17.75, p.y + 24}, {p.x + 17.75, p.y + 18.2}};
}

void paint_badge(cairo_t* cr, const AgentIcon& icon, Point c, double o) {
  cairo_new_path(cr);
  cairo_arc(cr, c.x, c.y, 9, 0, 2 * kPi);
  source(cr, kBadge, 0.95 * o);
  cairo_fill_preserve(cr);
  source(cr, kWhite, 0.45 * o);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  // Fits the longer side to 12 and centres the icon: a box of 240 × 300 gets the scale 0.04 and
  // covers 9.6 × 12. The save and restore keep this transform away from the label drawn later.
  const double s = 12 / std::max(icon.width, icon.height);
  cairo_save(cr);
  cairo_translate(cr, c.x - icon.width * s / 2, c.y - icon.height * s / 2);
  cairo_scale(cr, s, s);
  // Shapes are painted in list order, so a later one covers an earlier one where they overlap.
  for (const IconShape& shape : icon.shapes) {
    cairo_new_path(cr);
    add_path(cr, shape.path);
    cairo_set_source_rgba(cr, shape.red, shape.green, shape.blue, o);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void paint_spinner(cairo_t* cr, Point p, double left0, double top, double width, double clock, double o) {
  // Near the right edge the disc moves to the pointer's left: 30 is its width of 22 plus the gap
  // of 8 that the label also keeps.
  const double cx = (left0 + kBubbleHeight > width ? p.x - 30 : left0) + 11;
  const double cy = top + 11;
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, 11, 0, 2 * kPi);
  source(cr, kAccent, o);
  cairo_fill(cr);
  // 1.1 turns a second, starting at angle 0 when the clock is 0.
  const double a = clock * 2 * kPi * 1.1;
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, 5, a, a + 3 * kPi / 2);
  source(cr, kLabelInk, o);
  cairo_set_line_width(cr, 2.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// At most 38 characters; a longer label keeps 37 and an ellipsis.
std::string shown_label(const std::string& label) {
  // Label bytes may not be valid UTF-8, which the character functions below rely on and which
  // cairo answers with an error status that would stop later drawing.
  gchar* valid = g_utf8_make_valid(label.c_str(), static_cast<gssize>(label.size()));
  std::string text(valid);
  g_free(valid);
  if (static_cast<std::size_t>(g_utf8_strlen(text.c_str(), -1)) <= kLongestLabel) return text;
  // Turns the count of 37 characters into a byte position, so a multi-byte character is not split.
  const char* cut = g_utf8_offset_to_pointer(text.c_str(), kLongestLabel - 1);
  return text.substr(0, static_cast<std::size_t>(cut - text.c_str())) + "…";
}

void paint_label(cairo_t* cr, const std::string& label, Point p, double left0, double top, double width, double o) {
  if (label.empty()) return;
  const std::string text = shown_label(label);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 12);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // In an error state the extents say nothing useful, so no bubble is drawn.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  // Leaves 8 on each side of the text, matching the start at left + 8 below.
  const double w = extents.width + 16;
  // Flips to the left of the pointer rather than leave the view.
  const double left = left0 + w > width ? p.x - 8 - w : left0;
  constexpr double r = 6;
  cairo_new_path(cr);
  // cairo_arc draws a straight line from the current point to its start, so the four corners also
  // produce the sides.
  cairo_arc(cr, left + w - r, top + r, r, -kPi / 2, 0);
  cairo_arc(cr, left + w - r, top + kBubbleHeight - r, r, 0, kPi / 2);
  cairo_arc(cr, left + r, top + kBubbleHeight - r, r, kPi / 2, kPi);
  cairo_arc(cr, left + r, top + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
  source(cr, kAccent, o);
  cairo_fill(cr);
  source(cr, kLabelInk, o);
  cairo_move_to(cr, left + 8, top + 15);
  cairo_show_text(cr, text.c_str());
  // Showing text leaves a current point behind it, which would otherwise join whatever is drawn
  // next.
  cairo_new_path(cr);
}

}  // namespace

void paint_overlay(cairo_t* cr, const browser::PointerOverlay& overlay, double width, double height, double clock) {
  const double o = overlay.opacity;
  cairo_save(cr);
  source(cr, kAccent, 0.9 * o);
  cairo_set_line_width(cr, 3);
  // Inset by half the line width, so the whole stroke of 3 falls inside the view.
  cairo_rectangle(cr, 1.5, 1.5, width - 3, height - 3);
  cairo_stroke(cr);
  if (!overlay.position) {
    cairo_restore(cr);
    return;
  }
  const Point p{overlay.position->x, overlay.position->y};

  if (overlay.ripple) {
    // Progress from 0 to 1 widens the ring while it fades: at 0.5 the radius is 17 and the alpha
    // 0.275.
    const double g = *overlay.ripple;
    cairo_new_path(cr);
    cairo_arc(cr, p.x, p.y, 22 * g + 6, 0, 2 * kPi);
    source(cr, kAccent, (1 - g) * 0.55 * o);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
  }

  auto [badge_centre, anchor] = paint_pointer(cr, p, overlay.caret, o);
  const auto& icons = agent_icons();
  if (auto icon = icons.find(overlay.agent); icon != icons.end()) {
    paint_badge(cr, icon->second, badge_centre, o);
    // The badge's right edge, 9 being its radius. An agent without an icon keeps the anchor the
    // pointer gave.
    anchor = {badge_centre.x + 9, badge_centre.y};
  }

  // Centres the bubble on the anchor but keeps it 4 from the top and bottom. std::clamp needs its
  // upper bound not below the lower one, so a view 20 high uses 4 for both.
  const double top = std::clamp(anchor.y - 11, 4.0, std::max(4.0, height - 26));
  const double left0 = anchor.x + 6;
  if (overlay.waiting) {
    paint_spinner(cr, p, left0, top, width, clock, o);
  } else {
    paint_label(cr, overlay.label, p, left0, top, width, o);
  }
  cairo_restore(cr);
}

double animation_clock() {
  // Set during the first call, before the second reading, so the result starts near 0 and is not
  // negative. A steady clock ignores changes to the system time, which would make the spinner
  // jump.
  static const auto first = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
}

}  // namespace tarn::shell
