#include "shell/agent_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shell/agent_icon.hpp"

namespace tarn::shell {
namespace {

namespace ps = path_segment;

struct Rgb {
  int r, g, b;
};

// A picture with a black, opaque background, so painted colours can be read back.
struct Picture {
  Picture(int width, int height) : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
    cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  ~Picture() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void paint(const browser::PointerOverlay& overlay, double clock = 0) {
    paint_overlay(cr, overlay, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), clock);
  }
  Rgb at(int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t value = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>(value & 0xFF)};
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

bool near(Rgb got, Rgb want, int slack = 6) {
  return std::abs(got.r - want.r) <= slack && std::abs(got.g - want.g) <= slack && std::abs(got.b - want.b) <= slack;
}
const Rgb kAccent{244, 151, 82};  // (0.958, 0.592, 0.323)
const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kBadge{23, 23, 28};

browser::PointerOverlay at(double x, double y, std::string agent = "omp", std::string label = "") {
  browser::PointerOverlay overlay;
  overlay.position = browser::PointerPoint{x, y};
  overlay.agent = std::move(agent);
  overlay.label = std::move(label);
  overlay.opacity = 1;
  return overlay;
}

::testing::AssertionResult colour_is(Picture& picture, int x, int y, Rgb want, int slack = 6) {
  const Rgb got = picture.at(x, y);
  if (near(got, want, slack)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is rgb(" << got.r << ", " << got.g << ", "
                                       << got.b << "), not rgb(" << want.r << ", " << want.g << ", " << want.b << ")";
}

TEST(AgentOverlay, WithoutAPointerOnlyTheFrameIsPaintedAndItFadesWithTheOverlay) {
  Picture picture(120, 80);
  browser::PointerOverlay overlay;
  overlay.opacity = 1;
  overlay.label = "Clicking";
  picture.paint(overlay);
  // The frame stroke is 3 pixels wide at the view's edge, with 0.9 of the accent.
  const Rgb frame{220, 136, 74};
  EXPECT_TRUE(colour_is(picture, 0, 40, frame));
  EXPECT_TRUE(colour_is(picture, 119, 40, frame));
  EXPECT_TRUE(colour_is(picture, 60, 2, frame));
  EXPECT_TRUE(colour_is(picture, 60, 3, kBlack));
  EXPECT_TRUE(colour_is(picture, 60, 40, kBlack));

  Picture faded(120, 80);
  overlay.opacity = 0.5;
  faded.paint(overlay);
  EXPECT_TRUE(colour_is(faded, 0, 40, {110, 68, 37}));
}

TEST(AgentOverlay, TheArrowCarriesItsLabelBesideItOrFlippedLeftNearTheEdge) {
  Picture picture(300, 100);
  picture.paint(at(100, 30, "omp", "Clicking Save"));
  EXPECT_TRUE(colour_is(picture, 103, 40, kWhite));  // inside the arrow
  EXPECT_TRUE(colour_is(picture, 99, 45, {12, 12, 18}));  // its ink edge
  // No icon for this agent: the bubble starts at (100 + 17.75 + 6, 30 + 18.2 − 11).
  EXPECT_TRUE(colour_is(picture, 127, 48, kAccent));
  EXPECT_TRUE(colour_is(picture, 122, 48, kBlack));
  EXPECT_TRUE(colour_is(picture, 127, 36, kBlack));  // above its top at 37.2

  // Ten pixels from the right edge the bubble ends 8 pixels left of the pointer.
  Picture edge(300, 100);
  edge.paint(at(290, 30, "omp", "Clicking Save"));
  EXPECT_TRUE(colour_is(edge, 280, 48, kAccent));
  EXPECT_TRUE(colour_is(edge, 283, 48, kBlack));

  // Near the bottom the bubble stays inside: its top is at most height − 26.
  Picture low(300, 100);
  low.paint(at(100, 95, "omp", "Clicking Save"));
  EXPECT_TRUE(colour_is(low, 127, 75, kAccent));
  EXPECT_TRUE(colour_is(low, 127, 73, kBlack));
  Picture flat(300, 20);
  flat.paint(at(100, 0, "omp", "Clicking Save"));
  EXPECT_TRUE(colour_is(flat, 127, 5, kAccent));
  EXPECT_TRUE(colour_is(flat, 127, 3, kBlack));
}

TEST(AgentOverlay, AKnownAgentGetsABadgeAndTheLabelMovesPastIt) {
  Picture picture(300, 100);
  picture.paint(at(100, 30, "claude", "Typing"));
  // The badge's disc of radius 9 at (117.75, 54), its icon in the middle 12 × 12.
  EXPECT_TRUE(colour_is(picture, 110, 54, kBadge));
  EXPECT_FALSE(near(picture.at(118, 54), kBadge));
  // The bubble starts at 117.75 + 9 + 6 and its top at 54 − 11.
  EXPECT_TRUE(colour_is(picture, 134, 54, kAccent));
  EXPECT_TRUE(colour_is(picture, 134, 42, kBlack));

  // A text cursor moves the badge to (114.7, 43).
  Picture typing(300, 100);
  auto overlay = at(100.5, 30, "claude", "Typing");
  overlay.caret = true;
  typing.paint(overlay);
  EXPECT_TRUE(colour_is(typing, 100, 30, {13, 13, 20}));  // the cursor's ink stem
  EXPECT_TRUE(colour_is(typing, 97, 15, kWhite));         // and the white halo of its top bar
  EXPECT_TRUE(colour_is(typing, 107, 43, kBadge));
}

TEST(AgentOverlay, TheOpenCodeBadgeHasALightFrameAroundADarkSquare) {
  Picture picture(300, 100);
  picture.paint(at(100, 30, "opencode"));
  // 240 × 300 scaled to 9.6 × 12 around the badge's centre (117.75, 54): the frame spans
  // x 112.95–122.55 and y 48–60, its hole x 115.35–120.15 and y 50.4–57.6, the square's top 52.8.
  const Rgb light{0xF1, 0xEC, 0xEC};
  const Rgb dark{0x4B, 0x46, 0x46};
  EXPECT_TRUE(colour_is(picture, 113, 54, light));  // left bar
  EXPECT_TRUE(colour_is(picture, 117, 48, light));  // top bar
  EXPECT_TRUE(colour_is(picture, 117, 55, dark));   // the square
  EXPECT_TRUE(colour_is(picture, 117, 51, kBadge, 8));  // the hole above it shows the badge
}

TEST(AgentOverlay, WaitingShowsTheSpinnerInsteadOfTheLabelAndAClickRipples) {
  Picture picture(300, 100);
  auto overlay = at(100, 30, "omp", "Waiting for the page");
  overlay.waiting = true;
  picture.paint(overlay);
  // A disc of radius 11 at (123.75 + 11, 37.2 + 11) with a dark arc of radius 5.
  EXPECT_TRUE(colour_is(picture, 134, 40, kAccent));
  EXPECT_FALSE(near(picture.at(140, 48), kAccent));  // on the arc, which starts at angle 0
  EXPECT_TRUE(colour_is(picture, 160, 48, kBlack));  // and no label beyond it

  Picture ripple(300, 100);
  overlay = at(100, 30);
  overlay.ripple = 0.5;
  ripple.paint(overlay);
  // Radius 17, half gone: alpha 0.275.
  EXPECT_TRUE(colour_is(ripple, 83, 30, {67, 41, 22}, 10));
  EXPECT_TRUE(colour_is(ripple, 90, 30, kBlack));
}

TEST(AgentOverlay, LongLabelsAreCutAtThirtySevenCharactersAndAnEllipsis) {
  // The cut shows in the bubble's width: a 39-character label is as wide as 37 and "…".
  auto bubble_end = [](const std::string& label) {
    Picture picture(1200, 100);
    picture.paint(at(10, 30, "omp", label));
    int x = 34;
    while (x < 1199 && !near(picture.at(x + 1, 48), kBlack)) ++x;
    return x;
  };
  const int cut = bubble_end(std::string(37, 'i') + "…");
  EXPECT_LT(bubble_end(std::string(38, 'i')), cut);  // shown whole
  EXPECT_EQ(bubble_end(std::string(39, 'i')), cut);
  EXPECT_EQ(bubble_end(std::string(37, 'i') + "éé"), cut);  // characters, not bytes
  EXPECT_LT(bubble_end(std::string(36, 'i') + "é"), cut);
}

TEST(AgentIcon, PathDataReadsTheCommandsOfTheIcons) {
  using Path = std::vector<PathSegment>;
  struct Case {
    const char* text;
    Path want;
  };
  const Case cases[] = {
      {"M10 10 20 20", {ps::MoveTo{10, 10}, ps::LineTo{20, 20}}},
      {"m10,10 5 5", {ps::MoveTo{10, 10}, ps::LineTo{15, 15}}},
      {"M1 2H5V7h-1v-2z l1 1", {ps::MoveTo{1, 2}, ps::LineTo{5, 2}, ps::LineTo{5, 7}, ps::LineTo{4, 7},
                                ps::LineTo{4, 5}, ps::Close{}, ps::LineTo{2, 3}}},
      {"M0 0C1 2 3 4 5 6S9 10 11 12", {ps::MoveTo{0, 0}, ps::CurveTo{1, 2, 3, 4, 5, 6}, ps::CurveTo{7, 8, 9, 10, 11, 12}}},
      {"M0 0L5 5S9 10 11 12", {ps::MoveTo{0, 0}, ps::LineTo{5, 5}, ps::CurveTo{5, 5, 9, 10, 11, 12}}},
      {"M-1.5e1+.5\t.5-2", {ps::MoveTo{-15, 0.5}, ps::LineTo{0.5, -2}}},
      {"M1 1L2 2Q3 3 4 4L5 5", {ps::MoveTo{1, 1}, ps::LineTo{2, 2}}},
      {"M1 1L2 2 3", {ps::MoveTo{1, 1}, ps::LineTo{2, 2}}},
      {"M1 1L2 2e", {ps::MoveTo{1, 1}}},
      {"M1 1A0 5 0 0 1 4 4", {ps::MoveTo{1, 1}, ps::LineTo{4, 4}}},
      {"M1 1A5 5 0 0 1 1 1Z", {ps::MoveTo{1, 1}, ps::Close{}}},
      {"7 7", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_svg_path(c.text), c.want) << c.text;
}

TEST(AgentIcon, ArcsBecomeQuarterCurvesAndTheirFlagsNeedNoSeparator) {
  // A half circle of radius 10 from (0, 10) to (20, 10) over the top: two quarter curves.
  const auto half = parse_svg_path("M0 10A10 10 0 0 1 20 10");
  ASSERT_EQ(half.size(), 3u);
  const auto& first = std::get<ps::CurveTo>(half[1]);
  const auto& second = std::get<ps::CurveTo>(half[2]);
  const double k = 4.0 / 3.0 * std::tan(M_PI / 8) * 10;
  EXPECT_NEAR(first.x1, 0, 1e-9);
  EXPECT_NEAR(first.y1, 10 - k, 1e-9);
  EXPECT_NEAR(first.x, 10, 1e-9);
  EXPECT_NEAR(first.y, 0, 1e-9);
  EXPECT_NEAR(second.x2, 20, 1e-9);
  EXPECT_NEAR(second.y, 10, 1e-9);

  // Flags written as "11" right before the end point; radii too small are scaled up.
  const auto packed = parse_svg_path("M0 10a1 1 0 1120 0");
  ASSERT_EQ(packed.size(), 3u);
  EXPECT_NEAR(std::get<ps::CurveTo>(packed[1]).y, 0, 1e-9);
  EXPECT_NEAR(std::get<ps::CurveTo>(packed[2]).x, 20, 1e-9);

  for (const auto& [kind, icon] : agent_icons()) {
    EXPECT_FALSE(icon.shapes.empty()) << kind;
    for (const IconShape& shape : icon.shapes) EXPECT_TRUE(std::holds_alternative<ps::Close>(shape.path.back())) << kind;
  }
  EXPECT_EQ(agent_icons().at("opencode").shapes.size(), 2u);
  EXPECT_NEAR(agent_icons().at("claude").shapes[0].red, 0xD9 / 255.0, 1e-12);
  EXPECT_FALSE(agent_icons().contains("omp"));
}

}  // namespace
}  // namespace tarn::shell
