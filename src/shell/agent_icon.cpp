/*
 * Turns SVG path text into a flat list of absolute segments and builds a table of agent icons from
 * such text. The reader walks the text once: it takes a command letter or repeats the last one,
 * reads that command's numbers and appends segments, while tracking the current point, the
 * subpath's start and the last control point. Relative coordinates, smooth curves and arcs are
 * resolved on the way, so painting meets just moves, lines, cubics and closes. Malformed input
 * raises no error; it ends the reading and leaves a shorter path.
 */
#include "shell/agent_icon.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <system_error>

namespace tarn::shell {

namespace {

namespace ps = path_segment;

// Good for one read: read() moves the segments out and at_ is not rewound. The text is only
// viewed, so it must outlive the reader.
class PathReader {
 public:
  explicit PathReader(std::string_view text) : text_(text) {}

  std::vector<PathSegment> read() {
    char command = 0;
    while (true) {
      skip_separators();
      if (at_end()) break;
      const char next = text_[at_];
      // Without a letter the previous command runs again. Z may not repeat this way because it
      // reads no numbers: step() would succeed without moving at_, and the loop would never end.
      if (std::isalpha(static_cast<unsigned char>(next))) {
        ++at_;
        command = next;
      } else if (command == 0 || command == 'Z' || command == 'z') {
        break;  // numbers with no command to repeat
      }
      // A command reads all its numbers before it appends anything, so a broken one leaves no
      // partial segment: "L2 2 3" keeps the line to (2, 2) and drops the lone 3.
      if (!step(command)) break;
      // Coordinates after a move are lines.
      if (command == 'M') command = 'L';
      if (command == 'm') command = 'l';
    }
    return std::move(out_);
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }

  void skip_separators() {
    while (!at_end()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ',') break;
      ++at_;
    }
  }

  // Finds the end of the number by hand, then converts exactly that range. A sign or a second dot
  // ends a number, so ".5-2" gives 0.5 and then -2.
  std::optional<double> number() {
    skip_separators();
    const std::size_t start = at_;
    std::size_t i = at_;
    auto digit = [&](std::size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    bool digits = false;
    while (digit(i)) ++i, digits = true;
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      while (digit(i)) ++i, digits = true;
    }
    if (!digits) return std::nullopt;
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      std::size_t k = i + 1;
      if (k < text_.size() && (text_[k] == '+' || text_[k] == '-')) ++k;
      // An exponent without digits fails the whole number instead of giving the e back as a
      // letter, so "L2 2e" adds no line.
      if (!digit(k)) return std::nullopt;
      while (digit(k)) ++k;
      i = k;
    }
    at_ = i;
    // from_chars takes no plus sign, and unlike strtod ignores the locale.
    std::size_t from = start;
    if (text_[from] == '+') ++from;
    double value = 0;
    // A value out of double's range, such as 1e999, is an error here and ends the path.
    const auto [end, error] = std::from_chars(text_.data() + from, text_.data() + i, value);
    if (error != std::errc() || end != text_.data() + i) return std::nullopt;
    return value;
  }

  // Takes exactly one character, since flags may touch what follows: in "1120 0" the two flags are
  // 1 and 1 and the end point is (20, 0), where number() would swallow 1120.
  std::optional<bool> flag() {
    skip_separators();
    if (at_end() || (text_[at_] != '0' && text_[at_] != '1')) return std::nullopt;
    return text_[at_++] == '1';
  }

  bool numbers(double* into, int count) {
    for (int i = 0; i < count; ++i) {
      auto value = number();
      if (!value) return false;
      into[i] = *value;
    }
    return true;
  }

  bool step(char command) {
    const bool relative = std::islower(static_cast<unsigned char>(command));
    // Relative commands add the current point and absolute ones add zero, so the cases below share
    // one formula and store absolute coordinates.
    const double ox = relative ? x_ : 0, oy = relative ? y_ : 0;
    double v[7];
    switch (std::toupper(static_cast<unsigned char>(command))) {
      case 'M':
        if (!numbers(v, 2)) return false;
        x_ = start_x_ = ox + v[0];
        y_ = start_y_ = oy + v[1];
        out_.push_back(ps::MoveTo{x_, y_});
        last_control_.reset();
        break;
      case 'L':
        if (!numbers(v, 2)) return false;
        line_to(ox + v[0], oy + v[1]);
        break;
      case 'H':
        if (!numbers(v, 1)) return false;
        line_to(ox + v[0], y_);
        break;
      case 'V':
        if (!numbers(v, 1)) return false;
        line_to(x_, oy + v[0]);
        break;
      case 'C':
        if (!numbers(v, 6)) return false;
        curve_to(ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
        break;
      case 'S': {
        if (!numbers(v, 4)) return false;
        // The first control point mirrors the previous curve's second one about the current point:
        // after a curve ending at (5, 6) with control (3, 4) it is (7, 8). With no curve just
        // before, it is the current point itself.
        double x1 = x_, y1 = y_;
        if (last_control_) {
          x1 = 2 * x_ - last_control_->first;
          y1 = 2 * y_ - last_control_->second;
        }
        curve_to(x1, y1, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        break;
      }
      case 'A': {
        if (!numbers(v, 3)) return false;
        auto large = flag();
        if (!large) return false;
        auto sweep = flag();
        if (!sweep || !numbers(v + 3, 2)) return false;
        arc_to(v[0], v[1], v[2], *large, *sweep, ox + v[3], oy + v[4]);
        break;
      }
      case 'Z':
        out_.push_back(ps::Close{});
        // Closing returns to the subpath's start, from which a following relative command counts:
        // "M1 2H5z l1 1" draws its last line to (2, 3).
        x_ = start_x_;
        y_ = start_y_;
        last_control_.reset();
        break;
      default:
        return false;
    }
    return true;
  }

  void line_to(double x, double y) {
    out_.push_back(ps::LineTo{x, y});
    x_ = x;
    y_ = y;
    last_control_.reset();
  }

  void curve_to(double x1, double y1, double x2, double y2, double x, double y) {
    out_.push_back(ps::CurveTo{x1, y1, x2, y2, x, y});
    x_ = x;
    y_ = y;
    last_control_.emplace(x2, y2);
  }

  // The endpoint-to-centre conversion of SVG 1.1's implementation notes (F.6.5),
  // then at most 90 degrees per cubic piece.
  void arc_to(double rx, double ry, double rotation, bool large, bool sweep, double x, double y) {
    const double x0 = x_, y0 = y_;
    if (x0 == x && y0 == y) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
      line_to(x, y);
      return;
    }
    const double phi = rotation * std::numbers::pi / 180;
    const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    // Half the chord, turned into the ellipse's own axes, with the chord's midpoint as origin.
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1p = cos_phi * dx + sin_phi * dy;
    const double y1p = -sin_phi * dx + cos_phi * dy;
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // Above 1 the radii are too short to span the end points, so both grow until they just fit:
    // radii of 1 over a chord of 20 give lambda 100 and become 10.
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // After that scaling, rounding can leave num slightly below zero; the max keeps the square
    // root from giving NaN.
    double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    // Two ellipses of this size pass through both points; the sign picks the centre that suits the
    // two flags.
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry;
    const double cyp = -coef * ry * x1p / rx;
    const double cx = cos_phi * cxp - sin_phi * cyp + (x0 + x) / 2;
    const double cy = sin_phi * cxp + cos_phi * cyp + (y0 + y) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
    // atan2 yields the shorter way round, within half a turn. The next two lines add or take a
    // full turn when its direction disagrees with the sweep flag.
    double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;

    // The small subtraction stops rounding from adding a piece: a half turn computed as
    // 2.0000000001 quarters stays at two. At least one piece keeps the division below valid.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Length of the control handles in radii, about 0.552 for a quarter turn. It takes the sign of
    // step, so handles point the right way in both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double a, double along) {
      // The point at angle `a`, moved `along` radii on the tangent.
      const double ex = rx * (std::cos(a) - along * std::sin(a));
      const double ey = ry * (std::sin(a) + along * std::cos(a));
      return std::pair{cx + cos_phi * ex - sin_phi * ey, cy + sin_phi * ex + cos_phi * ey};
    };
    double a = theta;
    for (int i = 0; i < pieces; ++i) {
      const double b = a + step;
      auto [c1x, c1y] = point(a, k);
      auto [c2x, c2y] = point(b, -k);
      // The last piece ends on the given point rather than the computed one, so rounding does not
      // leak into later relative commands.
      auto [ex, ey] = i + 1 == pieces ? std::pair{x, y} : point(b, 0);
      curve_to(c1x, c1y, c2x, c2y, ex, ey);
      a = b;
    }
    // curve_to() recorded a control point for each piece, but an S after an arc must not mirror
    // it.
    last_control_.reset();
  }

  std::string_view text_;
  std::size_t at_ = 0;
  double x_ = 0, y_ = 0, start_x_ = 0, start_y_ = 0;
  std::optional<std::pair<double, double>> last_control_;  // of a C or S just read
  std::vector<PathSegment> out_;
};

// Takes the colour as 0xRRGGBB and scales each byte to 0–1: the red of 0xD97757 is 217 / 255,
// about 0.851.
IconShape shape(std::string_view path, std::uint32_t rgb) {
  return IconShape{parse_svg_path(path), ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                   (rgb & 0xFF) / 255.0};
}

// Simple marks drawn for Tarn in each agent's colours.
constexpr std::string_view kClaudeMark =
    "M12 1L12.83 8.91 17.5 2.47 14.26 9.74 21.53 6.5 15.09 11.17 23 12 15.09 12.83 21.53 17.5 14.26 14.26 "
    "17.5 21.53 12.83 15.09 12 23 11.17 15.09 6.5 21.53 9.74 14.26 2.47 17.5 8.91 12.83 1 12 8.91 11.17 "
    "2.47 6.5 9.74 9.74 6.5 2.47 11.17 8.91Z";
// The two circles run in opposite directions, so under cairo's default winding rule they cancel
// inside the inner one and leave a ring. The rectangle in the middle winds once more and is filled
// again.
constexpr std::string_view kCodexMark =
    "M12 2.5a9.5 9.5 0 1 0 0 19a9.5 9.5 0 1 0 0-19zM12 6.5a5.5 5.5 0 1 1 0 11a5.5 5.5 0 1 1 0-11z"
    "M10.5 9.5h3v5h-3z";
// A dark inner square, then the light frame around it: its hole runs the other way round.
constexpr std::string_view kOpenCodeInner = "M180 240H60V120H180V240Z";
constexpr std::string_view kOpenCodeFrame = "M180 60H60V240H180V60ZM240 300H0V0H240V300Z";

}  // namespace

std::vector<PathSegment> parse_svg_path(std::string_view text) { return PathReader(text).read(); }

const std::map<std::string, AgentIcon, std::less<>>& agent_icons() {
  // Initialised once, even with several threads calling, and kept until the process exits, so
  // references into it can be held. The two numbers of an icon are the box its path coordinates
  // lie in.
  static const std::map<std::string, AgentIcon, std::less<>> icons{
      {"claude", AgentIcon{24, 24, {shape(kClaudeMark, 0xD97757)}}},
      {"codex", AgentIcon{24, 24, {shape(kCodexMark, 0xFFFFFF)}}},
      {"opencode", AgentIcon{240, 300, {shape(kOpenCodeInner, 0x4B4646), shape(kOpenCodeFrame, 0xF1ECEC)}}},
  };
  return icons;
}

}  // namespace tarn::shell
