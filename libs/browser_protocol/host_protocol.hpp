#pragma once
// The messages between the desktop and the browser host: one compact JSON
// object per line, tagged by "type", with the page's number on page commands
// and page events. Pictures never travel here; a "frame" event only names the
// slot of the frame memory that holds one.

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace browser_protocol {

using PageNumber = std::uint32_t;

/// Modifier bits of the input commands.
inline constexpr std::uint32_t kShift = 2;
inline constexpr std::uint32_t kControl = 4;
inline constexpr std::uint32_t kAlt = 8;
inline constexpr std::uint32_t kLeftButton = 16;
inline constexpr std::uint32_t kMiddleButton = 32;
inline constexpr std::uint32_t kRightButton = 64;

enum class MouseButton { Left, Middle, Right };
enum class KeyKind { Down, Up };
enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };
enum class NoticeKind { Dialog, Permission, Download, FileChooser, Popup };

namespace page_command {
struct Navigate {
  std::string url;
  friend bool operator==(const Navigate&, const Navigate&) = default;
};
struct Reload {
  bool ignore_cache = false;
  friend bool operator==(const Reload&, const Reload&) = default;
};
struct Back {
  friend bool operator==(const Back&, const Back&) = default;
};
struct Forward {
  friend bool operator==(const Forward&, const Forward&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Resize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Visible {
  bool visible = false;
  friend bool operator==(const Visible&, const Visible&) = default;
};
struct Focus {
  bool focused = false;
  friend bool operator==(const Focus&, const Focus&) = default;
};
struct MouseMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t modifiers = 0;
  bool leave = false;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseClick {
  std::int32_t x = 0;
  std::int32_t y = 0;
  MouseButton button = MouseButton::Left;
  bool pressed = false;
  std::uint8_t clicks = 1;
  std::uint32_t modifiers = 0;
  friend bool operator==(const MouseClick&, const MouseClick&) = default;
};
struct MouseWheel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  std::uint32_t modifiers = 0;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct Key {
  KeyKind kind = KeyKind::Down;
  std::int32_t windows_code = 0;
  std::int32_t native_code = 0;  // the X key code of the key
  std::uint32_t modifiers = 0;
  // The character of the key, on its down and its up: the one it types, or
  // would type without Control and Alt, or 8, 9 and 13 for Backspace, Tab and
  // Return; 0 for a key without one. The host makes the key type it.
  std::uint16_t character = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Edit {
  EditCommand command = EditCommand::Undo;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Cdp {
  std::uint32_t id = 0;
  std::string method;
  tarn_core::json::Value params;
  friend bool operator==(const Cdp&, const Cdp&) = default;
};
}  // namespace page_command

struct PageCommand
    : std::variant<page_command::Navigate, page_command::Reload, page_command::Back, page_command::Forward,
                   page_command::Stop, page_command::Resize, page_command::Visible, page_command::Focus,
                   page_command::MouseMove, page_command::MouseClick, page_command::MouseWheel, page_command::Key,
                   page_command::Edit, page_command::Text, page_command::Cdp> {
  using variant::variant;
};

namespace host_command {
struct CreatePage {
  PageNumber page = 0;
  friend bool operator==(const CreatePage&, const CreatePage&) = default;
};
struct ClosePage {
  PageNumber page = 0;
  friend bool operator==(const ClosePage&, const ClosePage&) = default;
};
struct Page {
  PageNumber page = 0;
  PageCommand command;
  friend bool operator==(const Page&, const Page&) = default;
};
struct FrameDone {
  std::uint8_t slot = 0;
  friend bool operator==(const FrameDone&, const FrameDone&) = default;
};
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
/// The most memory Chromium's processes may use together, in MiB; 0 for no limit.
struct MemoryLimit {
  std::uint32_t mib = 0;
  friend bool operator==(const MemoryLimit&, const MemoryLimit&) = default;
};
}  // namespace host_command

/// What the desktop sends the host.
struct HostCommand : std::variant<host_command::CreatePage, host_command::ClosePage, host_command::Page,
                                  host_command::FrameDone, host_command::Shutdown, host_command::MemoryLimit> {
  using variant::variant;
};

namespace page_event {
struct Frame {
  std::uint8_t slot = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};
struct Title {
  std::string title;
  friend bool operator==(const Title&, const Title&) = default;
};
struct Address {
  std::string url;
  friend bool operator==(const Address&, const Address&) = default;
};
struct Loading {
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  friend bool operator==(const Loading&, const Loading&) = default;
};
struct LoadFailed {
  std::string url;
  std::string message;
  friend bool operator==(const LoadFailed&, const LoadFailed&) = default;
};
struct CdpEvent {
  std::string method;
  tarn_core::json::Value params;
  friend bool operator==(const CdpEvent&, const CdpEvent&) = default;
};
struct DevToolsAttached {
  friend bool operator==(const DevToolsAttached&, const DevToolsAttached&) = default;
};
struct Notice {
  NoticeKind kind = NoticeKind::Dialog;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};
struct CdpResult {
  std::uint32_t id = 0;
  bool ok = false;
  tarn_core::json::Value result;
  friend bool operator==(const CdpResult&, const CdpResult&) = default;
};
}  // namespace page_event

struct PageEvent : std::variant<page_event::Frame, page_event::Title, page_event::Address, page_event::Loading,
                                page_event::LoadFailed, page_event::CdpEvent, page_event::DevToolsAttached,
                                page_event::Notice, page_event::CdpResult> {
  using variant::variant;
};

namespace from_host {
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct PageCreated {
  PageNumber page = 0;
  friend bool operator==(const PageCreated&, const PageCreated&) = default;
};
struct PageClosed {
  PageNumber page = 0;
  friend bool operator==(const PageClosed&, const PageClosed&) = default;
};
struct Page {
  PageNumber page = 0;
  PageEvent event;
  friend bool operator==(const Page&, const Page&) = default;
};
}  // namespace from_host

/// What the host sends the desktop.
struct FromHost : std::variant<from_host::Ready, from_host::PageCreated, from_host::PageClosed, from_host::Page> {
  using variant::variant;
};

/// The command as one line: compact JSON, "type" first, then a line feed.
std::string encode_host_command(const HostCommand& command);

/// Reads one line from the host (its line feed may be included). White space
/// may surround the object; anything else, unknown types, repeated or missing
/// members, wrong kinds and numbers out of range fail with the reader's text.
std::expected<FromHost, std::string> decode_from_host(std::string_view line);

/// The host's side of the wire, for host programs and their tests.
std::string encode_from_host(const FromHost& message);
/// The line of `page`'s successful CdpResult `id` whose result is the JSON
/// text `result` as it stands, so the host passes Chromium's answer on unread.
std::string encode_cdp_result(PageNumber page, std::uint32_t id, std::string_view result);
std::expected<HostCommand, std::string> decode_host_command(std::string_view line);

/// The failure text of a refused "cdp" call: the "message" member of the
/// result when it is a string, otherwise the result as compact JSON.
std::string cdp_failure_text(const tarn_core::json::Value& result);

}  // namespace browser_protocol

namespace tarn_core::json {

namespace detail {

// The protocol's one float ("scale") is written as the shortest text that
// reads back as the same 32-bit float, with ".0" on whole numbers, and as
// null when it is not finite; null reads back as a float that is no number.
void append_float(std::string& out, float f);

template <>
struct Codec<float> {
  static bool read(const Value& v, float& out, ReadContext& cx) {
    if (v.is_null()) {
      out = std::numeric_limits<float>::quiet_NaN();
      return true;
    }
    if (auto d = v.as_double()) {
      out = static_cast<float>(*d);
      return true;
    }
    return cx.fail(invalid_type(v, "f32"), v.is_object() || v.is_array() ? Anchor::Start : Anchor::End);
  }
  static Value to_value(float f) {
    std::string text;
    append_float(text, f);
    return text == "null" ? Value() : Value::number_from_text(std::move(text));
  }
  static void write(std::string& out, float f) { append_float(out, f); }
};

}  // namespace detail

#define TARN_BP_FIELDS(Type, ...)                                 \
  template <>                                                     \
  struct Mapping<browser_protocol::Type> {                        \
    using R = browser_protocol::Type;                             \
    static constexpr std::string_view name = #Type;               \
    static constexpr auto fields = std::tuple{__VA_ARGS__};       \
  };

TARN_BP_FIELDS(page_command::Navigate, field("url", &R::url))
TARN_BP_FIELDS(page_command::Reload, field("ignoreCache", &R::ignore_cache))
TARN_BP_FIELDS(page_command::Back)
TARN_BP_FIELDS(page_command::Forward)
TARN_BP_FIELDS(page_command::Stop)
TARN_BP_FIELDS(page_command::Resize, field("width", &R::width), field("height", &R::height),
               field("scale", &R::scale))
TARN_BP_FIELDS(page_command::Visible, field("visible", &R::visible))
TARN_BP_FIELDS(page_command::Focus, field("focused", &R::focused))
TARN_BP_FIELDS(page_command::MouseMove, field("x", &R::x), field("y", &R::y), field("modifiers", &R::modifiers),
               field("leave", &R::leave))
TARN_BP_FIELDS(page_command::MouseClick, field("x", &R::x), field("y", &R::y), field("button", &R::button),
               field("pressed", &R::pressed), field("clicks", &R::clicks), field("modifiers", &R::modifiers))
TARN_BP_FIELDS(page_command::MouseWheel, field("x", &R::x), field("y", &R::y), field("deltaX", &R::delta_x),
               field("deltaY", &R::delta_y), field("modifiers", &R::modifiers))
TARN_BP_FIELDS(page_command::Key, field("kind", &R::kind), field("windowsCode", &R::windows_code),
               field("nativeCode", &R::native_code), field("modifiers", &R::modifiers),
               field("character", &R::character))
TARN_BP_FIELDS(page_command::Edit, field("command", &R::command))
TARN_BP_FIELDS(page_command::Text, field("text", &R::text))
TARN_BP_FIELDS(page_command::Cdp, field("id", &R::id), field("method", &R::method), field("params", &R::params))
TARN_BP_FIELDS(host_command::CreatePage, field("page", &R::page))
TARN_BP_FIELDS(host_command::ClosePage, field("page", &R::page))
TARN_BP_FIELDS(host_command::Page, field("page", &R::page), field("command", &R::command))
TARN_BP_FIELDS(host_command::FrameDone, field("slot", &R::slot))
TARN_BP_FIELDS(host_command::Shutdown)
TARN_BP_FIELDS(host_command::MemoryLimit, field("mib", &R::mib))
TARN_BP_FIELDS(page_event::Frame, field("slot", &R::slot), field("width", &R::width), field("height", &R::height))
TARN_BP_FIELDS(page_event::Title, field("title", &R::title))
TARN_BP_FIELDS(page_event::Address, field("url", &R::url))
TARN_BP_FIELDS(page_event::Loading, field("loading", &R::loading), field("canGoBack", &R::can_go_back),
               field("canGoForward", &R::can_go_forward))
TARN_BP_FIELDS(page_event::LoadFailed, field("url", &R::url), field("message", &R::message))
TARN_BP_FIELDS(page_event::CdpEvent, field("method", &R::method), field("params", &R::params))
TARN_BP_FIELDS(page_event::DevToolsAttached)
TARN_BP_FIELDS(page_event::Notice, field("kind", &R::kind), field("text", &R::text))
TARN_BP_FIELDS(page_event::CdpResult, field("id", &R::id), field("ok", &R::ok), field("result", &R::result))
TARN_BP_FIELDS(from_host::Ready)
TARN_BP_FIELDS(from_host::PageCreated, field("page", &R::page))
TARN_BP_FIELDS(from_host::PageClosed, field("page", &R::page))
TARN_BP_FIELDS(from_host::Page, field("page", &R::page), field("event", &R::event))

#undef TARN_BP_FIELDS

template <>
struct Mapping<browser_protocol::MouseButton> {
  using E = browser_protocol::MouseButton;
  static constexpr std::string_view name = "MouseButton";
  static constexpr auto names = enum_names<E>({{E::Left, "left"}, {E::Middle, "middle"}, {E::Right, "right"}});
};
template <>
struct Mapping<browser_protocol::KeyKind> {
  using E = browser_protocol::KeyKind;
  static constexpr std::string_view name = "KeyKind";
  static constexpr auto names = enum_names<E>({{E::Down, "down"}, {E::Up, "up"}});
};
template <>
struct Mapping<browser_protocol::EditCommand> {
  using E = browser_protocol::EditCommand;
  static constexpr std::string_view name = "EditCommand";
  static constexpr auto names = enum_names<E>({{E::Undo, "undo"},
                                               {E::Redo, "redo"},
                                               {E::Cut, "cut"},
                                               {E::Copy, "copy"},
                                               {E::Paste, "paste"},
                                               {E::SelectAll, "selectAll"}});
};
template <>
struct Mapping<browser_protocol::NoticeKind> {
  using E = browser_protocol::NoticeKind;
  static constexpr std::string_view name = "NoticeKind";
  static constexpr auto names = enum_names<E>({{E::Dialog, "dialog"},
                                               {E::Permission, "permission"},
                                               {E::Download, "download"},
                                               {E::FileChooser, "fileChooser"},
                                               {E::Popup, "popup"}});
};

template <>
struct Mapping<browser_protocol::PageCommand> {
  static constexpr std::string_view name = "PageCommand";
  static constexpr auto tagging = internally_tagged("type");
  static constexpr std::array<std::string_view, 15> names = {
      "navigate", "reload",     "back",       "forward", "stop", "resize", "visible", "focus",
      "mouseMove", "mouseClick", "mouseWheel", "key",     "edit", "text",   "cdp"};
};
template <>
struct Mapping<browser_protocol::HostCommand> {
  static constexpr std::string_view name = "HostCommand";
  static constexpr auto tagging = internally_tagged("type");
  static constexpr std::array<std::string_view, 6> names = {"createPage", "closePage", "page", "frameDone",
                                                            "shutdown",   "memoryLimit"};
};
template <>
struct Mapping<browser_protocol::PageEvent> {
  static constexpr std::string_view name = "PageEvent";
  static constexpr auto tagging = internally_tagged("type");
  static constexpr std::array<std::string_view, 9> names = {
      "frame", "title", "address", "loading", "loadFailed", "cdpEvent", "devToolsAttached", "notice", "cdpResult"};
};
template <>
struct Mapping<browser_protocol::FromHost> {
  static constexpr std::string_view name = "FromHost";
  static constexpr auto tagging = internally_tagged("type");
  static constexpr std::array<std::string_view, 4> names = {"ready", "pageCreated", "pageClosed", "page"};
};

}  // namespace tarn_core::json
