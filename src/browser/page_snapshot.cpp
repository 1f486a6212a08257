/*
 * Turns a page's accessibility tree into the indented text an agent reads, and keeps the table
 * that leads from refs such as "e7" back to DOM nodes. `page_snapshot` fetches the tree and passes
 * it to `RefTable::render`, which holds the table's lock while an `OutlineWriter` indexes the
 * nodes by id and walks them from the root. The writer hands out refs and stores names in the
 * table as it goes, so a ref resolves only after a render has produced it. `resolve_ref` and
 * `name_of` read the same maps under the same lock.
 */
#include "browser/page_snapshot.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/url.hpp"
#include "core/text_rules.hpp"
#include "core/json_member.hpp"

namespace tarn::browser {

namespace json = tarn_core::json;
namespace text = tarn_core::text;

namespace {

constexpr std::size_t kNameLimit = 160;
constexpr std::size_t kLinkLimit = 200;
constexpr std::string_view kEllipsis = "\u2026";

// These roles get a line even without a name, and are the ones that can carry a ref.
constexpr std::array<std::string_view, 16> kInteractive = {
    "button",   "link",     "textbox",  "searchbox",        "combobox",      "checkbox", "radio",      "switch",
    "tab",      "menuitem", "menuitemcheckbox", "menuitemradio", "option", "slider",   "spinbutton", "treeitem"};
// These roles get no line even when they have a name; their children take the depth the node would
// have had. Keep the array size equal to the list, as spare slots would be empty strings.
constexpr std::array<std::string_view, 15> kStructural = {
    "RootWebArea", "WebArea", "generic", "none", "presentation", "InlineTextBox", "LineBreak", "paragraph",
    "Section",     "group",   "list",    "listitem", "DescriptionList", "term", "definition"};
constexpr std::array<std::string_view, 4> kValueHidden = {"textbox", "searchbox", "combobox", "spinbutton"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view role) {
  for (std::string_view entry : list) {
    if (entry == role) return true;
  }
  return false;
}

/// The text of an accessibility value: a trimmed string or a number's JSON form.
std::string ax_text(const json::Value* ax) {
  const json::Value* value = member(ax, "value");
  if (!value) return {};
  if (const std::string* string = value->as_string()) return std::string(text::trim_unicode(*string));
  if (value->is_number()) return json::write(*value);
  return {};
}

/// White space runs made single spaces, trimmed at both ends.
std::string collapse_space(std::string_view value) {
  std::string joined;
  bool space = false;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t start = at;
    const char32_t c = text::next_code_point(value, at);
    if (text::is_unicode_space(c)) {
      space = true;
      continue;
    }
    // A run of white space is only remembered, and its single space is written when another word
    // arrives, so runs at either end vanish: "  a \t b " becomes "a b".
    if (space && !joined.empty()) joined += ' ';
    space = false;
    joined.append(value.substr(start, at - start));
  }
  return joined;
}

/// The text line of as much of `text` as fits in `room` bytes, cut after a
/// whole word (or a whole character, in text without spaces) and ending
/// with "…"; none when nothing fits.
std::optional<std::string> text_line_within(std::string_view text, std::size_t room) {
  constexpr std::string_view kStart = "- text \"";
  // The bytes around the words: 8 for the start, 3 for the ellipsis in UTF-8 and 1 for the closing
  // quote, 12 in all. The check below must come before the subtraction, which is unsigned and
  // would wrap.
  const std::size_t frame = kStart.size() + kEllipsis.size() + 1;
  if (room <= frame) return std::nullopt;
  const std::size_t budget = room - frame;
  // The search starts at `budget` itself because the space found is not part of the cut. For
  // "alpha beta gamma" in a room of 22 the budget is 10, the space at index 10 is found, and the
  // line with "alpha beta…" takes exactly 22 bytes.
  std::size_t end = text.rfind(' ', budget);
  if (end == std::string_view::npos || end == 0) {
    end = 0;
    // Without a usable space, `end` advances over whole code points while they fit: with
    // three-byte characters and a budget of 8 it stops at 6.
    for (std::size_t at = 0; at < text.size();) {
      (void)text::next_code_point(text, at);
      if (at > budget) break;
      end = at;
    }
  }
  if (end == 0) return std::nullopt;
  return fmt::format("{}{}{}\"", kStart, text.substr(0, end), kEllipsis);
}

/// The properties shown in brackets after a node's name.
std::string property_items(const json::Value& node) {
  std::string out;
  const json::Value* properties = member(&node, "properties");
  if (!properties || !properties->is_array()) return out;
  auto item = [&](std::string_view text) { out += fmt::format(" [{}]", text); };
  for (const json::Value& property : *properties->as_array()) {
    const json::Value* name_value = member(&property, "name");
    const std::string* name = name_value ? name_value->as_string() : nullptr;
    const json::Value* value = member(member(&property, "value"), "value");
    if (!name || !value) continue;
    if (value->is_number()) {
      if (*name == "level") item("level=" + json::write(*value));
    } else if (auto flag = value->as_bool()) {
      // `expanded` is shown for both values, since a collapsed element differs from one that
      // cannot expand; the other flags appear only when true.
      if (*name == "expanded") {
        item(*flag ? "expanded=true" : "expanded=false");
      } else if (*flag && (*name == "focused" || *name == "disabled" || *name == "selected" || *name == "required")) {
        item(*name);
      }
    } else if (const std::string* string = value->as_string()) {
      // `checked` and `pressed` are read as strings, so a third state such as "mixed" shows as
      // `[checked=mixed]`, while "false" is left out.
      if (*name == "url") {
        item("href=" + clip_text(*string, kLinkLimit));
      } else if ((*name == "checked" || *name == "pressed") && *string != "false") {
        item(*name + "=" + *string);
      }
    }
  }
  return out;
}

}  // namespace

// Stays outside the unnamed namespace because `RefTable` befriends `tarn::browser::OutlineWriter`;
// inside it, access to the table's private members would be lost. One writer serves one render,
// and its index points into the tree, which must outlive it.
class OutlineWriter {
 public:
  OutlineWriter(RefTable& table, bool hide_values) : table_(table), hide_values_(hide_values) {}

  RenderedOutline write(const json::Value& tree) {
    const json::Value* nodes = member(&tree, "nodes");
    if (!nodes || !nodes->is_array()) return {};
    const json::Value* root = nullptr;
    // The index must be complete before the walk, as nodes name their children by id. The first
    // node without a `parentId` is the root; if there is none, the outline stays empty.
    for (const json::Value& node : *nodes->as_array()) {
      const json::Value* id = member(&node, "nodeId");
      if (id && id->is_string()) index_.insert_or_assign(*id->as_string(), &node);
      if (!root && !member(&node, "parentId")) root = &node;
    }
    if (root) walk(*root, 0, false);
    // This notice comes on top of `kOutlineLimit`, which bounds the outline's own lines.
    if (cut_short_) out_.text += "(snapshot cut short: the page has more; scroll to see the rest)\n";
    out_.cut_short = cut_short_;
    return std::move(out_);
  }

 private:
  // `named_ancestor` tells whether the nearest ancestor with a line showed its whole name. Once
  // `cut_short_` is set, the pending calls return at once, so a shorter line further on cannot
  // slip in after the gap.
  void walk(const json::Value& node, std::size_t depth, bool named_ancestor) {
    if (cut_short_) return;
    const std::string role = ax_text(member(&node, "role"));
    // A list's bullet or number: the outline's lines are its list already,
    // and a long list would spend a line of its bytes on each.
    if (role == "ListMarker") return;
    const std::string name = ax_text(member(&node, "name"));
    const json::Value* ignored = member(&node, "ignored");
    std::optional<std::string> line;
    bool name_whole = false;
    if (!(ignored && ignored->as_bool() == true)) line = line_of(node, role, name, named_ancestor, name_whole);
    if (line) {
      // The line break counts too, so the outline stays within its limit.
      const std::size_t used = out_.text.size() + 2 * depth + 1;
      // Clamped at 0 because the subtraction is unsigned. With 39,900 bytes written and depth 3,
      // `used` is 39,907 and 93 bytes are left for the line.
      const std::size_t room = used < kOutlineLimit ? kOutlineLimit - used : 0;
      if (line->size() > room) {
        // A text longer than the room left shows the words that fit.
        if (role == "StaticText") {
          if (auto cut = text_line_within(collapse_space(name), room)) append_line(depth, *cut);
        }
        cut_short_ = true;
        return;
      }
      append_line(depth, *line);
      // Text under a name shown whole repeats it; under a clipped one it
      // holds the words the name lost.
      children(node, depth + 1, name_whole);
    } else {
      // A node without a line passes on its own depth and its ancestor's flag, so wrappers leave
      // no gap in the indentation.
      children(node, depth, named_ancestor);
    }
  }

  void append_line(std::size_t depth, std::string_view line) {
    out_.text.append(2 * depth, ' ');
    out_.text += line;
    out_.text += '\n';
  }

  void children(const json::Value& node, std::size_t depth, bool named_ancestor) {
    const json::Value* ids = member(&node, "childIds");
    if (!ids || !ids->is_array()) return;
    for (const json::Value& id : *ids->as_array()) {
      const std::string* key = id.as_string();
      if (!key) continue;
      if (auto child = index_.find(*key); child != index_.end()) walk(*child->second, depth, named_ancestor);
    }
  }

  std::optional<std::string> line_of(const json::Value& node, const std::string& role, const std::string& name,
                                     bool named_ancestor, bool& name_whole) {
    if (role == "StaticText") {
      if (named_ancestor || name.empty()) return std::nullopt;
      return fmt::format("- text \"{}\"", collapse_space(name));
    }
    const bool interactive = listed(kInteractive, role);
    if (role.empty() || listed(kStructural, role) || (name.empty() && !interactive)) return std::nullopt;
    std::string line = "- " + role;
    const std::string whole = collapse_space(name);
    // Measured in characters after the spaces are collapsed: a name of 160 is whole and silences
    // the text below it, one of 161 is clipped and lets that text through.
    name_whole = !whole.empty() && text::char_count(whole) <= kNameLimit;
    const std::string clipped = name_whole ? whole : clip_text(whole, kNameLimit);
    if (!name.empty()) line += fmt::format(" \"{}\"", clipped);
    const json::Value* backend = member(&node, "backendDOMNodeId");
    // Without an integer backend node id the line still appears, but with no ref, as there would
    // be nothing to resolve it to.
    if (interactive && backend && backend->is_integer()) {
      if (auto id = backend->as_i64()) {
        line += fmt::format(" [ref=e{}]", table_.ref_for_locked(*id));
        // Stores the clipped form, so `name_of` gives the name as the outline words it.
        if (!name.empty()) table_.names_.insert_or_assign(*id, clipped);
      }
    }
    line += property_items(node);
    if (const std::string value = ax_text(member(&node, "value")); !value.empty()) {
      // The placeholder still tells the agent that the field is not empty; an empty value adds
      // nothing to the line.
      line += hide_values_ && listed(kValueHidden, role) ? std::string(" value=[hidden]")
                                                         : fmt::format(" value=\"{}\"", clip_text(value, kNameLimit));
    }
    return line;
  }

  RefTable& table_;
  const bool hide_values_;
  std::unordered_map<std::string, const json::Value*> index_;
  RenderedOutline out_;
  bool cut_short_ = false;
};

std::optional<std::uint32_t> parse_ref(std::string_view ref) {
  ref = text::trim(ref);
  while (ref.starts_with('@')) ref.remove_prefix(1);
  if (!ref.starts_with('e')) return std::nullopt;
  ref.remove_prefix(1);
  // `std::from_chars` accepts no plus sign, so it is dropped first: "e+7" reads as 7.
  if (ref.starts_with('+')) ref.remove_prefix(1);
  if (ref.empty()) return std::nullopt;
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(ref.data(), ref.data() + ref.size(), number);
  // The rest must be digits to the end and fit 32 bits: "e7x" and "e4294967296" both give none.
  if (error != std::errc() || end != ref.data() + ref.size()) return std::nullopt;
  return number;
}

std::string clip_text(std::string_view value, std::size_t limit) {
  std::string joined = collapse_space(value);
  if (text::char_count(joined) <= limit) return joined;
  return std::string(text::first_chars(joined, limit)) + std::string(kEllipsis);
}

// The caller must hold `lock_`, which is not recursive. A node seen before keeps its number; a new
// one raises the counter first, so numbers start at 1 and "e0" matches nothing.
std::uint32_t RefTable::ref_for_locked(std::int64_t node) {
  auto [at, added] = by_node_.try_emplace(node, 0);
  if (added) at->second = ++counter_;
  by_number_.insert_or_assign(at->second, node);
  return at->second;
}

RenderedOutline RefTable::render(const json::Value& tree, bool hide_values) {
  // Held for the whole render, because the writer changes the table's maps directly.
  std::lock_guard guard(lock_);
  return OutlineWriter(*this, hide_values).write(tree);
}

ToolResult<std::int64_t> RefTable::resolve_ref(std::string_view ref) const {
  std::lock_guard guard(lock_);
  // A malformed ref and a well-formed but unknown one end in the same error.
  if (auto number = parse_ref(ref)) {
    if (auto found = by_number_.find(*number); found != by_number_.end()) return found->second;
  }
  return std::unexpected(BrowserToolError{BrowserToolError::Kind::UnknownRef,
                                          fmt::format("no element has the ref {}; take a new snapshot", ref)});
}

std::optional<std::string> RefTable::name_of(std::string_view ref) const {
  std::lock_guard guard(lock_);
  auto number = parse_ref(ref);
  auto node = number ? by_number_.find(*number) : by_number_.end();
  if (node == by_number_.end()) return std::nullopt;
  auto name = names_.find(node->second);
  return name == names_.end() ? std::nullopt : std::optional<std::string>(name->second);
}

void RefTable::reset() {
  std::lock_guard guard(lock_);
  // The maps and the counter must be cleared together: restarting the count over old entries would
  // give two nodes the same number.
  by_node_.clear();
  by_number_.clear();
  names_.clear();
  counter_ = 0;
}

ToolResult<std::string> page_snapshot(const BrowserToolContext& context) {
  if (auto typed = check_typed_mark(context); !typed) return std::unexpected(std::move(typed.error()));
  auto tree = page_request(context, "Accessibility.getFullAXTree", json::Object{});
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The person may have typed while the tree was on its way.
  const PageFacts facts = read_facts(context);
  // Typing that began after the first check does not refuse the snapshot; it goes out with field
  // values hidden and the address shortened.
  const bool hide_values = facts.typed_mark;
  const RenderedOutline outline = context.refs->render(*tree, hide_values);
  std::string address = facts.address;
  if (hide_values) {
    // A query or fragment can carry text that was typed into the page, so both are dropped. An
    // address that does not parse is left blank, since its parts cannot be told apart.
    auto url = parse_url(address);
    if (url) {
      url->query.reset();
      url->fragment.reset();
    }
    address = url ? url->href() : std::string();
  }
  std::string out = fmt::format("Page: {}\nURL: {}\n", facts.title, address);
  if (facts.loading) out += "(the page is still loading)\n";
  if (facts.load_error) out += fmt::format("(the page failed to load: {})\n", *facts.load_error);
  out += '\n';
  out += outline.text.empty() ? std::string("(nothing to read yet)\n") : outline.text;
  return out;
}

}  // namespace tarn::browser
