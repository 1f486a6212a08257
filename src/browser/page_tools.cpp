/*
 * Carries out the page tools that wait, scroll, take a picture and read the logs, mostly through
 * page_request calls to the browser's debugging protocol. Every tool first asks check_page_site
 * and stops on its error; the picture, console and network tools must also pass check_typed_mark
 * before they give out any content. Arguments are optional and fall back to defaults, and lengths
 * of time and distance are capped. Results come back as a ToolReply, failures as an error passed
 * on or built here.
 */
#include "browser/page_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "browser/page_logs.hpp"
#include "browser/page_snapshot.hpp"
#include "core/json_member.hpp"

namespace tarn::browser {

namespace json = tarn_core::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The waits are in milliseconds, the scroll amounts in the pixels of window.scrollBy.
constexpr std::int64_t kDefaultTextWait = 10'000;
constexpr std::int64_t kLongestTextWait = 30'000;
constexpr std::int64_t kLongestFixedWait = 10'000;
constexpr std::int64_t kDefaultScroll = 600;
constexpr std::int64_t kLongestScroll = 20'000;
constexpr std::size_t kLogLimit = 100;

// Takes the wanted text as an argument, so nothing the agent gives becomes script.
constexpr std::string_view kHasText =
    "function (wanted) { return document.body ? document.body.innerText.includes(wanted) : false; }";
// Returned as one JSON string, which browser_scroll parses. The outer Math.max keeps `max` from
// going below zero when the window is taller than the content, as 500 - 800 would.
constexpr std::string_view kScrollPosition =
    "JSON.stringify({ y: Math.round(scrollY), max: Math.max(0, Math.round(document.documentElement.scrollHeight - "
    "innerHeight)) })";

// A negative number comes out as nothing, just like a missing one, so a caller treats -5 as not
// given.
std::optional<std::int64_t> non_negative(const json::Value& arguments, std::string_view name) {
  auto value = optional_integer(arguments, name);
  return value && *value >= 0 ? value : std::nullopt;
}

/// Whether the page's text holds `wanted` now.
ToolResult<bool> page_has_text(const BrowserToolContext& context, const std::string& wanted) {
  // Asked for without returnByValue, so the answer is a handle to the document.
  // Runtime.callFunctionOn below needs such an object to run on.
  auto document = page_request(context, "Runtime.evaluate", json::Object{{"expression", "document"}});
  if (!document) return std::unexpected(std::move(document.error()));
  const json::Value* object_id = member(member(&*document, "result"), "objectId");
  if (!object_id || !object_id->is_string()) return false;  // no document yet
  // `returnByValue` puts the plain boolean under result.value, and `silent` keeps an exception in
  // the page from being reported or pausing it.
  auto found = page_request(context, "Runtime.callFunctionOn",
                            json::Object{{"objectId", *object_id},
                                         {"functionDeclaration", std::string(kHasText)},
                                         {"arguments", json::Array{json::Object{{"value", wanted}}}},
                                         {"returnByValue", true},
                                         {"silent", true}});
  if (!found) return std::unexpected(std::move(found.error()));
  const json::Value* value = member(member(&*found, "result"), "value");
  // A missing value, or one that is no boolean, counts as text not found and not as an error.
  return value && value->as_bool() == true;
}

}  // namespace

// Picks one of three waits: `text` goes first, then `ms`, and with neither it waits for the load.
// When `text` is given, `ms` is ignored.
ToolResult<ToolReply> browser_wait(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  if (auto wanted = optional_text(arguments, "text")) {
    // A timeout of 60000 is cut to 30000, and a negative one becomes the default 10000.
    const std::int64_t limit = std::min(non_negative(arguments, "timeoutMs").value_or(kDefaultTextWait), kLongestTextWait);
    const auto start = Clock::now();
    for (;;) {
      // The look comes before the deadline check, so even a timeout of 0 looks once. A failed
      // request ends the wait at once instead of being tried again.
      auto found = page_has_text(context, *wanted);
      if (!found) return std::unexpected(std::move(found.error()));
      if (*found) return text_reply("The text appeared: " + *wanted);
      // Checked between a look and the next pause, so the last look can come after the limit. With
      // 300 ms and quick answers the looks fall at about 0, 250 and 500 ms, and then it gives up.
      if (Clock::now() - start >= std::chrono::milliseconds(limit)) break;
      pause(250ms);
    }
    return std::unexpected(
        BrowserToolError::failed(fmt::format("the text did not appear within {} ms: {}", limit, *wanted)));
  }
  // 0 is a valid length and replies at once, while a negative one falls through to the wait for
  // the load.
  if (auto length = non_negative(arguments, "ms")) {
    pause(std::chrono::milliseconds(std::min(*length, kLongestFixedWait)));
    return text_reply("Waited.");
  }
  wait_loaded(context);
  return text_reply("The page is idle.");
}

// Scrolls either to an element or by an amount, then reports where the page ended up. With `ref`
// given, `amount` and `direction` are not read.
ToolResult<ToolReply> browser_scroll(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  if (auto ref = optional_text(arguments, "ref")) {
    auto node = context.refs->resolve_ref(*ref);
    if (!node) return std::unexpected(std::move(node.error()));
    // Whatever made the request fail, the caller is told that the element is gone.
    if (!page_request(context, "DOM.scrollIntoViewIfNeeded", json::Object{{"backendNodeId", *node}})) {
      return std::unexpected(BrowserToolError::element_gone());
    }
  } else {
    // The amount carries no direction of its own: -300 becomes 0 and does not scroll upwards, and
    // 50000 becomes 20000.
    const std::int64_t amount = std::clamp<std::int64_t>(optional_integer(arguments, "amount").value_or(kDefaultScroll),
                                                         0, kLongestScroll);
    const std::string direction = optional_text(arguments, "direction").value_or("down");
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (direction == "down") {
      y = amount;
    } else if (direction == "up") {
      y = -amount;
    } else if (direction == "right") {
      x = amount;
    } else if (direction == "left") {
      x = -amount;
    } else {
      // Refused before the gesture starts, so a wrong word leaves the page untouched.
      return std::unexpected(
          BrowserToolError::invalid(fmt::format("direction must be down, up, left or right, not {}", direction)));
    }
    // The gesture plays while the page scrolls; nothing waits for it.
    context.service->set_page_pointer_caret(context.page, false);
    // Only scrolling up makes y negative; down, left and right all play the gesture with 70.0.
    context.service->pointer_gesture(context.page, PointerGesture{0, 0, y < 0 ? -70.0 : 70.0, 700ms});
    // The script is built from two clamped integers. The direction text given by the caller does
    // not enter it.
    if (auto scrolled = page_request(context, "Runtime.evaluate",
                                     json::Object{{"expression", fmt::format("window.scrollBy({}, {})", x, y)}});
        !scrolled) {
      return std::unexpected(std::move(scrolled.error()));
    }
  }
  // Gives the scroll a moment to take effect before the position is read.
  pause(120ms);
  auto position = page_request(context, "Runtime.evaluate",
                               json::Object{{"expression", std::string(kScrollPosition)}, {"returnByValue", true}});
  if (!position) return std::unexpected(std::move(position.error()));
  // Stays at its default when the answer is no string or does not parse. The reply is still sent,
  // with null written for a position that is missing.
  json::Value read;
  if (const json::Value* value = member(member(&*position, "result"), "value"); value && value->is_string()) {
    if (auto parsed = json::parse(*value->as_string())) read = std::move(*parsed);
  }
  const json::Value* y = member(&read, "y");
  const json::Value* max = member(&read, "max");
  return text_reply(fmt::format("Scrolled. The page is at {} of {} pixels.", y ? json::write(*y) : "null",
                                max ? json::write(*max) : "null"));
}

ToolResult<ToolReply> browser_screenshot(const BrowserToolContext& context, const json::Value&) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  // Comes before the capture, so no picture is taken when this check fails.
  if (auto typed = check_typed_mark(context); !typed) return std::unexpected(std::move(typed.error()));
  auto picture = page_request(context, "Page.captureScreenshot", json::Object{{"format", "png"}});
  if (!picture) return std::unexpected(std::move(picture.error()));
  // The protocol sends the picture as Base64 text, which goes into the ImagePart undecoded.
  const json::Value* data = member(&*picture, "data");
  if (!data || !data->is_string()) return std::unexpected(BrowserToolError::failed("the page returned no picture"));
  const PageFacts facts = read_facts(context);
  return ToolReply{fmt::format("{} ({})", facts.title, facts.address), ImagePart{*data->as_string(), "image/png"}};
}

ToolResult<ToolReply> browser_console(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  if (auto typed = check_typed_mark(context); !typed) return std::unexpected(std::move(typed.error()));
  const std::string level = optional_text(arguments, "level").value_or("warning");
  // `minimum` is the least serious level still shown: "all" lowers it to Debug, "error" raises it,
  // and no argument leaves it at Warning. The words must match exactly, so "Error" is refused.
  ConsoleLevel minimum = ConsoleLevel::Warning;
  if (level == "all") {
    minimum = ConsoleLevel::Debug;
  } else if (level == "error") {
    minimum = ConsoleLevel::Error;
  } else if (level != "warning") {
    return std::unexpected(BrowserToolError::invalid(fmt::format("level must be error, warning or all, not {}", level)));
  }
  // Reads what the service has collected for this page; nothing is asked of the page itself.
  return text_reply(context.service->page_logs(context.page)->console_text(minimum, kLogLimit));
}

ToolResult<ToolReply> browser_network(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  if (auto typed = check_typed_mark(context); !typed) return std::unexpected(std::move(typed.error()));
  // Without the argument the shorter form of the log is asked for.
  const bool all = optional_bool(arguments, "all").value_or(false);
  return text_reply(context.service->page_logs(context.page)->network_text(all, kLogLimit));
}

}  // namespace tarn::browser
