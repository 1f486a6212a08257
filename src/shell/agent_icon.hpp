#pragma once
// The agents' icons for the overlay's badge: SVG path data read once into
// segments, which painting only replays.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::shell {

namespace path_segment {
struct MoveTo {
  double x, y;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  double x, y;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct CurveTo {
  double x1, y1, x2, y2, x, y;
  friend bool operator==(const CurveTo&, const CurveTo&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace path_segment

using PathSegment = std::variant<path_segment::MoveTo, path_segment::LineTo, path_segment::CurveTo, path_segment::Close>;

struct IconShape {
  std::vector<PathSegment> path;
  double red = 0, green = 0, blue = 0;
};

struct AgentIcon {
  double width = 0;  // the view box
  double height = 0;
  std::vector<IconShape> shapes;
};

/// Reads M, L, H, V, C, S, A and Z in both cases. Reading stops at anything
/// else, keeping the segments read so far.
std::vector<PathSegment> parse_svg_path(std::string_view text);

/// Agent kind → icon, built on first use; a kind without one gets no badge.
const std::map<std::string, AgentIcon, std::less<>>& agent_icons();

}  // namespace tarn::shell
