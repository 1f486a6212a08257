#pragma once
// The page as the agent reads it: an indented outline of the engine's
// accessibility tree, cut at 40,000 bytes, with a stable ref ("e12") on
// every element the agent can act on, kept in the page's ref table.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "browser/browser_tool_frame.hpp"
#include "core/json.hpp"

namespace tarn::browser {

inline constexpr std::size_t kOutlineLimit = 40'000;

struct RenderedOutline {
  std::string text;
  bool cut_short = false;
};

/// One per page: element refs that keep their numbers for the table's life.
class RefTable {
 public:
  /// Renders a result of "Accessibility.getFullAXTree", handing out refs.
  RenderedOutline render(const tarn_core::json::Value& tree, bool hide_values);
  /// The backend DOM node of a ref such as "e7" or "@e7".
  ToolResult<std::int64_t> resolve_ref(std::string_view ref) const;
  /// The name last shown for the ref's element.
  std::optional<std::string> name_of(std::string_view ref) const;
  /// Forgets every ref; the next one handed out is e1.
  void reset();

 private:
  std::uint32_t ref_for_locked(std::int64_t node);

  mutable std::mutex lock_;
  std::unordered_map<std::int64_t, std::uint32_t> by_node_;
  std::unordered_map<std::uint32_t, std::int64_t> by_number_;
  std::unordered_map<std::int64_t, std::string> names_;
  std::uint32_t counter_ = 0;

  friend class OutlineWriter;
};

/// The number in a ref text, or none when it names no element.
std::optional<std::uint32_t> parse_ref(std::string_view ref);

/// White space runs made single spaces, then cut to `limit` characters with "…".
std::string clip_text(std::string_view text, std::size_t limit);

/// The header and outline of the page; refused while the person's typing marks it.
ToolResult<std::string> page_snapshot(const BrowserToolContext& context);

}  // namespace tarn::browser
