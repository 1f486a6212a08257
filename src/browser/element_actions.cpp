/*
 * Carries out the agent's click, type, key and option tools on a page, and finds the name and role
 * of an element under a point. Each tool checks the site first, reads its arguments, resolves a
 * ref to a node, and then acts through DevTools requests and input commands. Actions that may load
 * a page read the load count beforehand, wait for the page to settle and then call
 * leave_blocked_site before replying. The on-screen agent pointer is moved separately from the
 * input events the page receives.
 */
#include "browser/element_actions.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "browser/page_snapshot.hpp"
#include "core/text_rules.hpp"
#include "core/json_member.hpp"

namespace tarn::browser {

namespace bp = browser_protocol;
namespace json = tarn_core::json;
namespace text = tarn_core::text;
using namespace std::chrono_literals;

namespace {

// Shares one mask with the bp modifier bits, so it must not overlap them, or send_key would press
// two modifiers for one.
constexpr std::uint32_t kMeta = 128;

// Run with the element as `this`. Fields with a select method use it, editable elements get a
// range over their contents, and anything else is left alone. It returns nothing; its effect is
// the selection, which the text inserted next replaces.
constexpr std::string_view kSelectAll = R"(function () {
  if (typeof this.select === "function") {
    this.select();
  } else if (this.isContentEditable) {
    const range = document.createRange();
    range.selectNodeContents(this);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
})";

// Takes the first option whose value, or trimmed text, equals the wanted string exactly: an option
// with value "de" and text " Germany " matches "de" or "Germany" and gives back "Germany". Setting
// value from a script fires no events, so input and change are dispatched by hand, bubbling to
// reach listeners on ancestors. Null means that nothing matched and nothing was changed.
constexpr std::string_view kChooseOption = R"(function (wanted) {
  const option = Array.from(this.options || []).find((o) => o.value === wanted || o.text.trim() === wanted);
  if (!option) return null;
  this.value = option.value;
  this.dispatchEvent(new Event("input", { bubbles: true }));
  this.dispatchEvent(new Event("change", { bubbles: true }));
  return option.text.trim();
})";

// Whether the page's focus, followed into shadow roots, is on something that
// takes typed text; a frame's own document decides for the frame.
constexpr std::string_view kFocusTakesText = R"((() => {
  let at = document.activeElement;
  while (at && at.shadowRoot && at.shadowRoot.activeElement) at = at.shadowRoot.activeElement;
  if (!at) return false;
  if (at.isContentEditable || at.tagName === "IFRAME" || at.tagName === "FRAME") return true;
  if (at.readOnly || at.disabled) return false;
  if (at.tagName === "TEXTAREA") return true;
  return at.tagName === "INPUT" && ["text", "search", "url", "tel", "email", "password", "number"].includes(at.type);
})())";

// Accessibility roles, compared exactly by element_under_point; a node with another role yields no
// target.
constexpr std::array<std::string_view, 7> kClickableRoles = {"button", "link", "checkbox", "radio",
                                                             "tab",    "menuitem", "switch"};

// The node is a backend node id, which DevTools accepts without the DOM tree having been requested
// first.
json::Value node_params(std::int64_t node) { return json::Object{{"backendNodeId", node}}; }

// Halves round away from zero, so 12.5 gives 13 and -12.5 gives -13. NaN and out-of-range values
// are dealt with before the cast, because converting them to an integer is undefined behaviour.
std::int32_t to_point(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

/// Moves the agent pointer to the point and returns once it has arrived.
void glide_pointer(const BrowserToolContext& context, ClickPoint point) {
  pause(std::chrono::duration_cast<std::chrono::milliseconds>(
      context.service->pointer_move(context.page, point.x, point.y)));
}

void set_page_pointer_caret(const BrowserToolContext& context, bool on) {
  context.service->set_page_pointer_caret(context.page, on);
}

void pointer_click(const BrowserToolContext& context) { context.service->pointer_click(context.page); }

// Presses the key as a person would on a US keyboard: the modifiers go down
// first and up last, and Shift shifts the key's character. Which character a
// modifier leaves typed is the engine's to say, as with a real keyboard.
ToolResult<void> send_key(const BrowserToolContext& context, const KeyCombination& key) {
  struct Modifier {
    std::uint32_t bit;
    std::int32_t key_code;
  };
  // Pressed in this order and released in reverse. For Control+Shift+A the events are Control
  // down, Shift down, A down, A up, Shift up, Control up.
  static constexpr Modifier kModifiers[] = {{bp::kControl, 17}, {bp::kAlt, 18}, {bp::kShift, 16}, {kMeta, 91}};
  using Key = bp::page_command::Key;
  std::vector<Key> keys;
  std::uint32_t held = 0;
  for (const Modifier& modifier : kModifiers) {
    if ((key.modifiers & modifier.bit) == 0) continue;
    // Updated before the event is built, so a modifier's own press already carries its bit; on
    // release the bit is cleared first, so the last release carries none.
    held |= modifier.bit;
    keys.push_back(Key{bp::KeyKind::Down, modifier.key_code, us_key_position(modifier.key_code), held, 0});
  }
  // Only Shift changes the character here. Control, Alt and Meta leave it as it is and travel in
  // the mask alone.
  const auto character =
      static_cast<std::uint16_t>((held & bp::kShift) != 0 ? us_shifted(key.character) : key.character);
  const std::int32_t position = us_key_position(key.key_code);
  keys.push_back(Key{bp::KeyKind::Down, key.key_code, position, held, character});
  keys.push_back(Key{bp::KeyKind::Up, key.key_code, position, held, character});
  for (auto modifier = std::rbegin(kModifiers); modifier != std::rend(kModifiers); ++modifier) {
    if ((key.modifiers & modifier->bit) == 0) continue;
    held &= ~modifier->bit;
    keys.push_back(Key{bp::KeyKind::Up, modifier->key_code, us_key_position(modifier->key_code), held, 0});
  }
  // The whole sequence is built before anything is sent, and the first failed send ends it.
  for (const Key& sent : keys) {
    if (auto result = send_command(context, sent); !result) return result;
  }
  return {};
}

// The engine inserts text at the document's selection, which Tab leaves in
// the field it moved away from; keys go to the focus, as a person's do.
bool focus_takes_text(const BrowserToolContext& context) {
  auto answer = page_request(context, "Runtime.evaluate",
                             json::Object{{"expression", std::string(kFocusTakesText)}, {"returnByValue", true}});
  const json::Value* value = answer ? json::member(json::member(&*answer, "result"), "value") : nullptr;
  // A failed request or an answer without a boolean counts as yes, so browser_type then falls back
  // to inserting the text in one piece.
  return !value || value->as_bool().value_or(true);
}

// Types `typed` one key a character: line breaks as Enter, tabs as Tab, and
// nothing for what no key of a keyboard gives.
ToolResult<void> type_keys(const BrowserToolContext& context, std::string_view typed) {
  std::size_t at = 0;
  while (at < typed.size()) {
    // Moves `at` past the character it decodes, so the continue below skips a character without
    // stalling the loop.
    const char32_t c = text::next_code_point(typed, at);
    KeyCombination key;
    if (c == U'\n' || c == U'\r') {
      key = {13, 0, 13};
    } else if (c == U'\t') {
      // A real Tab key moves the focus, so the characters after it go to the next field.
      key = {9, 0, 9};
    } else if (text::is_control(c) || c > 0xffff || (c >= 0xd800 && c <= 0xdfff)) {
      // The key event's character is 16 bits wide, so a code point above 0xffff, such as an emoji
      // at U+1F600, would be cut to a different character; surrogates are not characters on their
      // own.
      continue;
    } else {
      // A key of the US keyboard for ASCII; beyond it the character alone, as an input method gives it.
      key = {c < 0x80 ? key_code_for_keyval(c) : 0, 0, static_cast<std::uint32_t>(c)};
    }
    if (auto sent = send_key(context, key); !sent) return sent;
  }
  return {};
}

}  // namespace

// Scrolls the node into view and returns the centre of its content box. The scroll must come
// first, because the box is measured against the viewport and scrolling moves it. A node that
// cannot be scrolled to, has no box or has no width is reported as element_gone, which tells the
// agent to take a new snapshot.
ToolResult<ClickPoint> click_point(const BrowserToolContext& context, std::int64_t node) {
  if (!page_request(context, "DOM.scrollIntoViewIfNeeded", node_params(node))) {
    return std::unexpected(BrowserToolError::element_gone());
  }
  auto box = page_request(context, "DOM.getBoxModel", node_params(node));
  if (!box) return std::unexpected(BrowserToolError::element_gone());
  const json::Value* model = member(&*box, "model");
  const json::Value* content = member(model, "content");
  const json::Value* width = member(model, "width");
  std::vector<double> numbers;
  if (content && content->is_array()) {
    for (const json::Value& item : *content->as_array()) {
      // Entries that are not numbers are left out, so a malformed box fails the size check below.
      if (auto number = item.is_number() ? item.as_double() : std::nullopt) numbers.push_back(*number);
    }
  }
  const std::optional<double> wide = width && width->is_number() ? width->as_double() : std::nullopt;
  // Eight numbers are the x and y of four corners. The negated comparison also rejects a NaN
  // width.
  if (numbers.size() != 8 || !wide || !(*wide > 0)) return std::unexpected(BrowserToolError::element_gone());
  // The mean of the corners is the centre even for a rotated box. Corners (10,20), (110,20),
  // (110,60) and (10,60) give x = 240 / 4 = 60 and y = 160 / 4 = 40.
  return ClickPoint{to_point((numbers[0] + numbers[2] + numbers[4] + numbers[6]) / 4),
                    to_point((numbers[1] + numbers[3] + numbers[5] + numbers[7]) / 4)};
}

// Resolves the node to a script object, then calls the function with that object as `this`. The
// result comes back by value, so it must be representable as JSON. A node that no longer resolves
// gives element_gone; a failure of the call itself keeps its own error.
ToolResult<json::Value> call_on_element(const BrowserToolContext& context, std::int64_t node,
                                        std::string_view function, json::Array arguments) {
  auto resolved = page_request(context, "DOM.resolveNode", node_params(node));
  const json::Value* object_id = resolved ? member(member(&*resolved, "object"), "objectId") : nullptr;
  if (!object_id || !object_id->is_string()) return std::unexpected(BrowserToolError::element_gone());
  auto called = page_request(context, "Runtime.callFunctionOn",
                             json::Object{{"objectId", *object_id},
                                          {"functionDeclaration", std::string(function)},
                                          {"arguments", std::move(arguments)},
                                          {"returnByValue", true},
                                          {"silent", true}});
  if (!called) return std::unexpected(std::move(called.error()));
  // A script that throws still produces a successful answer, with the exception inside it, so
  // testing the request alone would miss it. The exception's own description is preferred to the
  // general text.
  if (const json::Value* details = member(&*called, "exceptionDetails")) {
    const json::Value* description = member(member(details, "exception"), "description");
    const json::Value* message = member(details, "text");
    if (description && description->is_string()) return std::unexpected(BrowserToolError::failed(*description->as_string()));
    if (message && message->is_string()) return std::unexpected(BrowserToolError::failed(*message->as_string()));
    return std::unexpected(BrowserToolError::failed("the page raised an error"));
  }
  const json::Value* value = member(member(&*called, "result"), "value");
  // A function that returns nothing has no value in the answer; the caller then gets a default
  // json::Value, not an error.
  return value ? *value : json::Value();
}

// Moves the mouse to the point, lets the page react to the hover for 40 ms, then presses and
// releases the left button. `clicks` is the click count carried by both events, so a double click
// takes two calls, with 1 and then 2.
ToolResult<void> mouse_click(const BrowserToolContext& context, ClickPoint point, std::uint8_t clicks) {
  if (auto moved = send_command(context, bp::page_command::MouseMove{point.x, point.y, 0, false}); !moved) return moved;
  pause(40ms);
  for (bool pressed : {true, false}) {
    if (auto sent = send_command(
            context, bp::page_command::MouseClick{point.x, point.y, bp::MouseButton::Left, pressed, clicks, 0});
        !sent) {
      return sent;
    }
  }
  pause(60ms);
  return {};
}

// Sends the key and leaves the page 60 ms to handle it. It does not wait for a load; browser_type
// does that after its Enter.
ToolResult<void> key_press(const BrowserToolContext& context, const KeyCombination& key) {
  if (auto sent = send_key(context, key); !sent) return sent;
  pause(60ms);
  return {};
}

// Returns the trimmed name, or nothing when it is empty, longer than 60 characters, or contains
// "@", "://", a control character or four ASCII digits in a row.
std::optional<std::string> safe_target_name(std::string_view name) {
  const std::string_view trimmed = text::trim_unicode(name);
  const std::size_t count = text::char_count(trimmed);
  if (count < 1 || count > 60) return std::nullopt;
  if (trimmed.find('@') != std::string_view::npos || trimmed.find("://") != std::string_view::npos) return std::nullopt;
  std::size_t digits = 0;
  std::size_t at = 0;
  while (at < trimmed.size()) {
    const char32_t c = text::next_code_point(trimmed, at);
    if (text::is_control(c)) return std::nullopt;
    // Counts a run, not a total: "Room 123" and "12-345" pass, while "Order 1234" is dropped at
    // its fourth digit.
    digits = c >= U'0' && c <= U'9' ? digits + 1 : 0;
    if (digits >= 4) return std::nullopt;
  }
  return std::string(trimmed);
}

// Finds the node at the point, then asks the accessibility tree for its role and name. Every
// failure gives nothing rather than an error. The two requests have a limit of 2 seconds each, so
// a slow page can hold the caller for about 4.
std::optional<ClickTarget> element_under_point(const BrowserToolContext& context, std::int32_t x, std::int32_t y) {
  auto found = page_request(context, "DOM.getNodeForLocation",
                            json::Object{{"x", x}, {"y", y}, {"ignorePointerEventsNone", true}}, kPointLookupLimit);
  const json::Value* backend = found ? member(&*found, "backendNodeId") : nullptr;
  if (!backend || !backend->is_integer()) return std::nullopt;
  auto tree = page_request(context, "Accessibility.getPartialAXTree",
                           json::Object{{"backendNodeId", *backend}, {"fetchRelatives", false}}, kPointLookupLimit);
  const json::Value* nodes = tree ? member(&*tree, "nodes") : nullptr;
  if (!nodes || !nodes->is_array() || nodes->as_array()->empty()) return std::nullopt;
  // With fetchRelatives off, the node that was hit is the one described, so its own role decides
  // and not that of an ancestor.
  const json::Value& first = nodes->as_array()->front();
  const json::Value* role = member(member(&first, "role"), "value");
  if (!role || !role->is_string()) return std::nullopt;
  bool clickable = false;
  for (std::string_view listed : kClickableRoles) clickable = clickable || listed == *role->as_string();
  if (!clickable) return std::nullopt;
  const json::Value* name = member(member(&first, "name"), "value");
  // A name turned down by safe_target_name does not discard the target; the role is returned
  // without it.
  return ClickTarget{*role->as_string(), name && name->is_string() ? safe_target_name(*name->as_string()) : std::nullopt};
}

// Looks up the element and hands it to the service under the given take-over and index. When no
// clickable element is found, the service is not called and the entry stays as it was.
void record_click_target(std::shared_ptr<BrowserService> service, PageNumber page, std::int32_t x, std::int32_t y,
                         std::uint64_t take_over, std::size_t index) {
  // Access settings and refs may be null here because the lookup uses only the service and the
  // page. Code added to element_under_point must not touch the other two.
  const BrowserToolContext context{service, nullptr, nullptr, page};
  std::optional<ClickTarget> target = element_under_point(context, x, y);
  if (!target) return;
  service->set_click_target(page, take_over, index, RecordedClickTarget{std::move(target->role), std::move(target->name)});
}

ToolResult<ToolReply> browser_click(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto ref = required_text(arguments, "ref");
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto node = context.refs->resolve_ref(*ref);
  if (!node) return std::unexpected(std::move(node.error()));
  // Scrolls the page if needed, so the point is valid only from here on.
  auto point = click_point(context, *node);
  if (!point) return std::unexpected(std::move(point.error()));
  // Read before any input is sent: the load count serves the wait, and the address and title show
  // afterwards whether the click changed the page.
  const PageFacts before = read_facts(context);
  if (auto focused = send_command(context, bp::page_command::Focus{true}); !focused) {
    return std::unexpected(std::move(focused.error()));
  }
  // Returns only once the drawn pointer has arrived, so the click below lands where the pointer is
  // seen.
  glide_pointer(context, *point);
  set_page_pointer_caret(context, false);
  pointer_click(context);
  if (auto clicked = mouse_click(context, *point, 1); !clicked) return std::unexpected(std::move(clicked.error()));
  // An absent "double" compares unequal to true and means a single click. The second pair of
  // events carries the count 2 that makes the page see a double click.
  if (optional_bool(arguments, "double") == true) {
    if (auto clicked = mouse_click(context, *point, 2); !clicked) return std::unexpected(std::move(clicked.error()));
  }
  wait_settled(context, before.load_count);
  if (auto allowed = leave_blocked_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  std::string reply = fmt::format("Clicked {}.", *ref);
  // Read after the site check, so a snapshot is added only for a page the agent may see. A change
  // that leaves both address and title alone is not reported.
  const PageFacts after = read_facts(context);
  if (after.address != before.address || after.title != before.title) {
    auto snapshot = page_snapshot(context);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    reply += " The page changed:\n\n" + *snapshot;
  }
  return text_reply(std::move(reply));
}

ToolResult<ToolReply> browser_type(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto typed = required_text(arguments, "text");
  if (!typed) return std::unexpected(std::move(typed.error()));
  // Without a ref, text goes to wherever the page's focus already is, and "clear" is not
  // consulted.
  const std::optional<std::string> ref = optional_text(arguments, "ref");
  if (auto focused = send_command(context, bp::page_command::Focus{true}); !focused) {
    return std::unexpected(std::move(focused.error()));
  }
  if (ref) {
    auto node = context.refs->resolve_ref(*ref);
    if (!node) return std::unexpected(std::move(node.error()));
    // A missing point only means that the pointer stays put; whether the element can be typed into
    // is decided by DOM.focus below.
    if (auto point = click_point(context, *node)) {
      glide_pointer(context, *point);
      set_page_pointer_caret(context, true);
    }
    if (!page_request(context, "DOM.focus", node_params(*node))) return std::unexpected(BrowserToolError::element_gone());
    // Absent counts as true, so a field's old text is replaced unless the agent passes false,
    // which leaves the selection as focusing set it.
    if (optional_bool(arguments, "clear") != false) {
      if (auto selected = call_on_element(context, *node, kSelectAll, {}); !selected) {
        return std::unexpected(std::move(selected.error()));
      }
    }
  }
  // Single keys are used only when no ref was given and the focus takes no text, as on a page with
  // keyboard shortcuts. Otherwise the text is inserted in one command, line breaks included.
  if (!ref && !focus_takes_text(context)) {
    if (auto sent = type_keys(context, *typed); !sent) return std::unexpected(std::move(sent.error()));
  } else if (auto sent = send_command(context, bp::page_command::Text{*typed}); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  if (optional_bool(arguments, "submit") == true) {
    auto enter = parse_key_combination("Enter");
    if (!enter) return std::unexpected(BrowserToolError::failed("that key is not known"));
    // Taken after the typing and just before Enter, so the wait concerns the load that the
    // submission causes.
    const std::uint32_t count_before = read_facts(context).load_count;
    if (auto pressed = key_press(context, *enter); !pressed) return std::unexpected(std::move(pressed.error()));
    pause(80ms);
    // A form may lead anywhere, as a link may.
    wait_settled(context, count_before);
    if (auto allowed = leave_blocked_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
    return text_reply("Typed.");
  }
  pause(80ms);
  return text_reply("Typed.");
}

ToolResult<ToolReply> browser_press_key(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto name = required_text(arguments, "key");
  if (!name) return std::unexpected(std::move(name.error()));
  auto key = parse_key_combination(*name);
  if (!key) {
    return std::unexpected(BrowserToolError::invalid(fmt::format(
        "{} is not a key Tarn knows; try Enter, Tab, Escape, an arrow, Home, End, PageUp, PageDown, F1-F12, a "
        "letter, or Shift/Control/Alt plus one of those",
        *name)));
  }
  if (auto focused = send_command(context, bp::page_command::Focus{true}); !focused) {
    return std::unexpected(std::move(focused.error()));
  }
  // Any key may start a load, Enter on a link for example, so the count is read before the key is
  // sent and the site is checked after the wait.
  const std::uint32_t count_before = read_facts(context).load_count;
  if (auto sent = send_key(context, *key); !sent) return std::unexpected(std::move(sent.error()));
  pause(60ms);
  wait_settled(context, count_before);
  if (auto allowed = leave_blocked_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  return text_reply(fmt::format("Pressed {}.", *name));
}

ToolResult<ToolReply> browser_select_option(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto ref = required_text(arguments, "ref");
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto node = context.refs->resolve_ref(*ref);
  if (!node) return std::unexpected(std::move(node.error()));
  auto wanted = required_text(arguments, "value");
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  // Only the drawn pointer acts here; no mouse command is sent, and the script below makes the
  // choice. An element without a usable box can therefore still be tried.
  if (auto point = click_point(context, *node)) {
    glide_pointer(context, *point);
    set_page_pointer_caret(context, false);
    pointer_click(context);
  }
  const std::uint32_t count_before = read_facts(context).load_count;
  // The wanted text reaches the page as an argument, never inside the script.
  auto chosen = call_on_element(context, *node, kChooseOption, json::Array{json::Object{{"value", *wanted}}});
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // The script returns a string on a match and null otherwise. The test is for a string, not for a
  // non-empty one, so an option with blank text still counts as chosen.
  if (const std::string* text = chosen->as_string()) {
    // A page may go elsewhere on the change.
    pause(60ms);
    wait_settled(context, count_before);
    if (auto allowed = leave_blocked_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
    return text_reply(fmt::format("Chose {}.", *text));
  }
  return std::unexpected(BrowserToolError::failed(fmt::format("no option has the value or text {}", *wanted)));
}

}  // namespace tarn::browser
