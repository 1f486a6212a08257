/*
 * Drives one Chromium page over its DevTools session. Desktop commands enter through command() and
 * leave as DevTools calls; Chromium's events enter through event(), which updates the page's
 * state, reports to the desktop and forwards raw events of the domains the desktop enabled itself.
 * The screencast follows visible_, crashed_ and closed_ through update_screencast(), and its
 * frames wait in held_ until a slot is free. Replies may come after the page is gone, so their
 * handlers hold a weak pointer and the page must be owned by a shared_ptr.
 */
#include "host_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "key_events.hpp"

namespace tarn_browser_host {

namespace json = tarn_core::json;
namespace pc = bp::page_command;

namespace {

/// The held buttons as DevTools counts them (left 1, right 2, middle 4).
int cdp_buttons(std::uint32_t bits) {
  return ((bits & bp::kLeftButton) ? 1 : 0) | ((bits & bp::kRightButton) ? 2 : 0) |
         ((bits & bp::kMiddleButton) ? 4 : 0);
}

// Uses the same numbers as cdp_buttons, so that a click can set or clear its own button in the
// held ones.
int button_bit(bp::MouseButton button) {
  switch (button) {
    case bp::MouseButton::Left:
      return 1;
    case bp::MouseButton::Right:
      return 2;
    case bp::MouseButton::Middle:
      return 4;
  }
  return 0;
}

std::string_view button_name(bp::MouseButton button) {
  switch (button) {
    case bp::MouseButton::Left:
      return "left";
    case bp::MouseButton::Right:
      return "right";
    case bp::MouseButton::Middle:
      return "middle";
  }
  return "none";
}

// A missing member and one that is not a string both give an empty text, so callers can pass on a
// lookup unchecked.
std::string text_of(const json::Value* value) {
  return value && value->as_string() ? *value->as_string() : std::string();
}

/// The largest size no bigger than asked whose BGRA picture fits a slot.
std::pair<std::uint32_t, std::uint32_t> fitting(std::uint32_t width, std::uint32_t height) {
  const double pixels = double(width) * double(height);
  const double limit = double(bp::kSlotBytes / 4);
  if (pixels <= limit) return {width, height};
  // Both sides shrink by the same factor, which keeps the shape. A picture with four times the
  // allowed pixels gets sqrt(1/4) = 0.5, so half the width and half the height. The casts round
  // down, which keeps the product within the limit.
  const double shrink = std::sqrt(limit / pixels);
  return {static_cast<std::uint32_t>(width * shrink), static_cast<std::uint32_t>(height * shrink)};
}

// Chromium tells nothing when a page changes its title, so each top
// document reports it through a binding, which it then hides from the page.
constexpr const char* kTitleBinding = "__tarnTitle";
// Runs at the start of each new document, before the page's own scripts. The binding is deleted in
// frames too, but only the top window goes on to watch. An empty title is remembered and not
// reported, so a later return to the earlier title is reported again.
constexpr const char* kTitleWatch = R"((() => {
  const report = globalThis.__tarnTitle;
  delete globalThis.__tarnTitle;
  if (!report || window !== window.top) return;
  let last = null;
  const check = () => {
    if (document.title !== last) {
      last = document.title;
      if (last) report(last);
    }
  };
  new MutationObserver(check).observe(document, {subtree: true, childList: true, characterData: true});
  document.addEventListener("DOMContentLoaded", check);
})();)";

}  // namespace

std::vector<CdpCall> input_calls(const bp::PageCommand& command) {
  if (const auto* move = std::get_if<pc::MouseMove>(&command)) {
    // DevTools has no leaving: the pointer goes just outside the page, which ends hovering.
    const int x = move->leave ? -1 : move->x, y = move->leave ? -1 : move->y;
    // `modifiers` carries the held keys and the held mouse buttons in one set of bits; each helper
    // picks out its own.
    return {{"Input.dispatchMouseEvent", json::Object{{"type", "mouseMoved"},
                                                      {"x", x},
                                                      {"y", y},
                                                      {"modifiers", cdp_modifiers(move->modifiers)},
                                                      {"buttons", cdp_buttons(move->modifiers)}}}};
  }
  if (const auto* click = std::get_if<pc::MouseClick>(&command)) {
    int buttons = cdp_buttons(click->modifiers);
    // DevTools wants the buttons held after the event, whether or not the desktop's bits already
    // count this one. Pressing right with middle held gives 4 | 2 = 6; releasing left while its
    // bit is still set gives 1 & ~1 = 0.
    buttons = click->pressed ? (buttons | button_bit(click->button)) : (buttons & ~button_bit(click->button));
    return {{"Input.dispatchMouseEvent", json::Object{{"type", click->pressed ? "mousePressed" : "mouseReleased"},
                                                      {"x", click->x},
                                                      {"y", click->y},
                                                      {"button", json::Value(button_name(click->button))},
                                                      {"buttons", buttons},
                                                      {"clickCount", int(click->clicks)},
                                                      {"modifiers", cdp_modifiers(click->modifiers)}}}};
  }
  if (const auto* wheel = std::get_if<pc::MouseWheel>(&command)) {
    // The desktop counts toward the top and the left; DevTools the other way.
    return {{"Input.dispatchMouseEvent", json::Object{{"type", "mouseWheel"},
                                                      {"x", wheel->x},
                                                      {"y", wheel->y},
                                                      {"deltaX", -wheel->delta_x},
                                                      {"deltaY", -wheel->delta_y},
                                                      {"modifiers", cdp_modifiers(wheel->modifiers)},
                                                      {"buttons", cdp_buttons(wheel->modifiers)}}}};
  }
  if (const auto* key = std::get_if<pc::Key>(&command)) return {{"Input.dispatchKeyEvent", key_event(*key)}};
  if (const auto* edit = std::get_if<pc::Edit>(&command)) {
    std::vector<CdpCall> calls;
    for (json::Object& event : edit_key_events(edit->command)) calls.push_back({"Input.dispatchKeyEvent", std::move(event)});
    return calls;
  }
  if (const auto* text = std::get_if<pc::Text>(&command)) {
    return {{"Input.insertText", json::Object{{"text", text->text}}}};
  }
  if (const auto* focus = std::get_if<pc::Focus>(&command)) {
    return {{"Emulation.setFocusEmulationEnabled", json::Object{{"enabled", focus->focused}}}};
  }
  return {};
}

// The console callbacks are members of the page and use `this` directly. weak_from_this() is
// called when a callback runs, not here: during construction no shared_ptr owns the page yet, and
// the pointer would be empty for good.
HostPage::HostPage(bp::PageNumber number, std::string target, std::string session, PageContext& context)
    : number_(number),
      target_(std::move(target)),
      session_(std::move(session)),
      context_(context),
      console_([this](std::string method, std::function<void()> answered) {
                 ReplyHandler done;
                 if (answered) {
                   // `answered` runs for a failed reply as well, but not once the page is gone.
                   done = [answered = std::move(answered), self = weak_from_this()](CdpReply) {
                     if (self.lock()) answered();
                   };
                 }
                 call(std::move(method), {}, std::move(done));
               },
               [this] { context_.console_gap(number_); }) {}

void HostPage::call(std::string method, json::Value params, ReplyHandler done) {
  context_.cdp.call(session_, method, std::move(params), std::move(done));
}

// Events after close() are dropped here, so late reply handlers need no check of their own before
// reporting.
void HostPage::page_event(bp::PageEvent event) {
  if (!closed_) context_.send(bp::from_host::Page{number_, std::move(event)});
}

// The binding is added before the script that looks for it. Page.enable goes last and its reply is
// what sets off `ready`, even if that reply is a failure; a page closed in the meantime does not
// become ready.
void HostPage::start(std::function<void()> ready) {
  call("Inspector.enable");
  // Bindings report only while the Runtime domain is on.
  call("Runtime.enable");
  call("Runtime.addBinding", json::Object{{"name", kTitleBinding}});
  call("Page.addScriptToEvaluateOnNewDocument", json::Object{{"source", kTitleWatch}});
  call("Page.setInterceptFileChooserDialog", json::Object{{"enabled", true}});
  std::weak_ptr<HostPage> self = weak_from_this();
  call("Page.enable", {}, [self, ready = std::move(ready)](CdpReply) {
    if (auto page = self.lock(); page && !page->closed_) ready();
  });
}

void HostPage::command(const bp::PageCommand& command) {
  if (closed_) return;
  // Handled before the crash check because the desktop waits for an answer to each of these:
  // desktop_cdp refuses them with a text, while the other commands are simply dropped until a
  // reload.
  if (const auto* cdp = std::get_if<pc::Cdp>(&command)) return desktop_cdp(*cdp);
  if (crashed_ && !std::holds_alternative<pc::Reload>(command)) return;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, pc::Navigate>) {
          navigate(c.url);
        } else if constexpr (std::is_same_v<C, pc::Reload>) {
          // Cleared before update_screencast, which starts nothing for a crashed page. crashed()
          // left casting_ false, so a visible page gets its screencast back here; for a page that
          // was casting all along the call changes nothing.
          crashed_ = false;
          call("Page.reload", json::Object{{"ignoreCache", c.ignore_cache}});
          update_screencast();
        } else if constexpr (std::is_same_v<C, pc::Back>) {
          go_in_history(-1);
        } else if constexpr (std::is_same_v<C, pc::Forward>) {
          go_in_history(1);
        } else if constexpr (std::is_same_v<C, pc::Stop>) {
          call("Page.stopLoading");
        } else if constexpr (std::is_same_v<C, pc::Resize>) {
          resize(c);
        } else if constexpr (std::is_same_v<C, pc::Visible>) {
          visible_ = c.visible;
          update_screencast();
        } else {
          // The commands left over are input; a kind that input_calls does not know yields no
          // calls.
          for (auto& input : input_calls(command)) call(std::move(input.method), std::move(input.params));
        }
      },
      static_cast<const bp::PageCommand::variant&>(command));
}

void HostPage::desktop_cdp(const pc::Cdp& cdp) {
  const std::uint32_t id = cdp.id;
  auto answer = [id, self = weak_from_this()](CdpReply reply) {
    auto page = self.lock();
    if (!page) return;
    // The desktop reads the answer; the host passes it on as Chromium wrote it.
    if (reply.ok && !reply.unread.empty()) {
      // This path goes around page_event, so it has to check closed_ itself.
      if (!page->closed_) page->context_.send_line(bp::encode_cdp_result(page->number_, id, reply.unread));
      return;
    }
    // Failures, and replies that carry no raw text, are sent as an ordinary event.
    page->page_event(bp::page_event::CdpResult{id, reply.ok, std::move(reply.result)});
  };
  // A crashed page answers nothing until it is reloaded; saying so at once
  // spares the caller its whole wait.
  if (crashed_ && cdp.method != "Page.reload") return answer(failed_reply(crash_refusal_));
  if (cdp.method == "Page.reload") crashed_ = false;
  std::string domain;
  bool enable = false, disable = false;
  // Splits at the first dot: "Network.enable" gives the domain "Network" and sets `enable`. A
  // method without a dot leaves both flags false and changes no domain.
  if (const auto dot = cdp.method.find('.'); dot != std::string::npos) {
    domain = cdp.method.substr(0, dot);
    enable = cdp.method.substr(dot + 1) == "enable";
    disable = cdp.method.substr(dot + 1) == "disable";
  }
  context_.cdp.call_unread(session_, cdp.method, cdp.params,
                          [answer, self = weak_from_this(), domain, enable, disable](CdpReply reply) {
                            // The domain is recorded only once Chromium has agreed, and before the
                            // answer goes out, so the desktop's next call already finds the set up
                            // to date.
                            if (auto page = self.lock(); page && reply.ok) {
                              if (enable) page->desktop_domains_.insert(domain);
                              if (disable) page->desktop_domains_.erase(domain);
                            }
                            answer(std::move(reply));
                          });
}

void HostPage::navigate(const std::string& url) {
  // A navigation can fail in two ways: the call itself is refused, or it succeeds with an
  // errorText in its result, as for an unknown host. Success reports nothing here; the new address
  // arrives with Page.frameNavigated.
  call("Page.navigate", json::Object{{"url", url}}, [url, self = weak_from_this()](CdpReply reply) {
    auto page = self.lock();
    if (!page) return;
    std::string failure;
    if (!reply.ok) {
      failure = bp::cdp_failure_text(reply.result);
    } else {
      failure = text_of(member(reply.result, "errorText"));
    }
    if (!failure.empty()) page->page_event(bp::page_event::LoadFailed{url, failure});
  });
}

void HostPage::go_in_history(int step) {
  call("Page.getNavigationHistory", {}, [step, self = weak_from_this()](CdpReply reply) {
    auto page = self.lock();
    if (!page || !reply.ok) return;
    const json::Value* index = member(reply.result, "currentIndex");
    const json::Value* entries = member(reply.result, "entries");
    if (!index || !index->as_i64() || !entries || !entries->as_array()) return;
    const std::int64_t wanted = *index->as_i64() + step;
    const auto& list = *entries->as_array();
    // Steps beyond either end are ignored: from index 0 a step back wants -1, and from index 2 of
    // 3 entries a step forward wants 3. The size is cast to signed so that both comparisons are
    // made on signed numbers.
    if (wanted < 0 || wanted >= std::int64_t(list.size())) return;
    if (const json::Value* id = member(list[std::size_t(wanted)], "id")) {
      page->call("Page.navigateToHistoryEntry", json::Object{{"entryId", *id}});
    }
  });
}

// Asks for the history first, so the event goes out with the reply and carries the state of the
// back and forward buttons. At index 0 of 3 entries back is false and forward true. If the history
// cannot be read, loading is still reported, with both false.
void HostPage::report_loading(bool loading) {
  call("Page.getNavigationHistory", {}, [loading, self = weak_from_this()](CdpReply reply) {
    auto page = self.lock();
    if (!page) return;
    bool back = false, forward = false;
    const json::Value* index = member(reply.result, "currentIndex");
    const json::Value* entries = member(reply.result, "entries");
    if (reply.ok && index && index->as_i64() && entries && entries->as_array()) {
      back = *index->as_i64() > 0;
      forward = *index->as_i64() + 1 < std::int64_t(entries->as_array()->size());
    }
    page->page_event(bp::page_event::Loading{loading, back, forward});
  });
}

void HostPage::resize(const pc::Resize& size) {
  width_ = size.width;
  height_ = size.height;
  // A scale that is zero, negative, infinite or not a number becomes 1, since it is multiplied
  // into the sizes sent to Chromium.
  scale_ = std::isfinite(size.scale) && size.scale > 0 ? size.scale : 1.0f;
  // An empty size returns the page to Chromium's own metrics, and update_screencast then sends no
  // size limit either.
  if (width_ == 0 || height_ == 0) {
    call("Emulation.clearDeviceMetricsOverride");
  } else {
    call(
        "Emulation.setDeviceMetricsOverride",
        json::Object{{"width", width_}, {"height", height_}, {"deviceScaleFactor", double(scale_)}, {"mobile", false}});
  }
  // The size limits are given when a screencast starts, so a running one is stopped and begun
  // anew. Without casting_ = false, update_screencast would see no change and leave it stopped.
  if (casting_) {
    call("Page.stopScreencast");
    casting_ = false;
    update_screencast();
  }
}

// Compares what should be with what is and calls Chromium only on a difference, so it may be
// called after any change of state.
void HostPage::update_screencast() {
  const bool wanted = visible_ && !crashed_ && !closed_;
  if (wanted == casting_) return;
  casting_ = wanted;
  if (!wanted) {
    call("Page.stopScreencast");
    held_.clear();
    return;
  }
  json::Object params{{"format", "jpeg"}, {"quality", 80}, {"everyNthFrame", 1}};
  // Device pixels are rounded up before the limit is applied: 801 at scale 1.25 is 1001.25 and
  // becomes 1002. With no size known, an oversized frame is turned away by write_jpeg instead.
  if (width_ > 0 && height_ > 0) {
    const auto [w, h] = fitting(static_cast<std::uint32_t>(std::ceil(width_ * scale_)),
                                static_cast<std::uint32_t>(std::ceil(height_ * scale_)));
    params.append("maxWidth", w);
    params.append("maxHeight", h);
  }
  call("Page.startScreencast", std::move(params));
}

void HostPage::screencast_frame(const json::Value& params) {
  const json::Value* data = member(params, "data");
  const json::Value* session = member(params, "sessionId");
  if (!data || !data->as_string() || !session) return;
  // A frame already on its way when the screencast stopped is acked and dropped. `sessionId` here
  // numbers the frame for its ack; it is not the DevTools session in session_.
  if (!casting_) {
    call("Page.screencastFrameAck", json::Object{{"sessionId", *session}});
    return;
  }
  held_.push_back(HeldFrame{*data->as_string(), *session});
  deliver_held_frame();
}

// Only the newest held frame is decoded, but each one is acked: with three held, three acks go out
// and the third picture is written. The data is moved out before held_ is cleared. A frame that
// fails to decode is lost, as its ack has gone, but its slot stays free. close() empties held_, so
// no slot is lent for an event that page_event would drop.
bool HostPage::deliver_held_frame() {
  // With every slot lent out the acks wait: Chromium then stops drawing
  // frames for this page until the desktop hands a slot back.
  if (held_.empty() || !context_.frames.has_free_slot()) return false;
  // Acked before the decoding, so Chromium draws the next frame meanwhile.
  for (auto& held : held_) call("Page.screencastFrameAck", json::Object{{"sessionId", std::move(held.session)}});
  const std::string data = std::move(held_.back().data);
  held_.clear();
  auto written = context_.frames.write_jpeg(data);
  if (!written) {
    std::fprintf(stderr, "tarn-browser-host: page %u: %s\n", number_, written.error().c_str());
    return false;
  }
  page_event(bp::page_event::Frame{written->slot, written->width, written->height});
  return true;
}

// The state is set before the waiting calls are failed, so a handler that runs during fail_session
// already finds the page crashed and the refusal text in place. No stopScreencast is sent, as a
// crashed page would not answer. visible_ is kept, so that a reload can resume the screencast.
void HostPage::crashed() {
  crashed_ = true;
  casting_ = false;
  held_.clear();
  const auto stopped = context_.memory_stop ? context_.memory_stop() : std::nullopt;
  const std::string text = stopped.value_or("the page crashed");
  crash_refusal_ = stopped.value_or("the page has crashed; reload it");
  context_.cdp.fail_session(session_, text);
  page_event(bp::page_event::LoadFailed{address_, text});
}

void HostPage::title_changed(const std::string& title) {
  // The script starts afresh in each document and reports its title again, so repeats are dropped
  // here.
  if (title == title_) return;
  title_ = title;
  page_event(bp::page_event::Title{title});
}

void HostPage::notice(bp::NoticeKind kind, std::string text) {
  page_event(bp::page_event::Notice{kind, std::move(text)});
}

// The first checks return early: screencast frames, a crash and the host's own title binding do
// not reach the desktop as raw events. The later branches act on an event and then let it fall
// through to the forwarding at the end.
void HostPage::event(CdpEvent event) {
  if (closed_) return;
  const std::string& method = event.method;
  const json::Value& params = event.params;
  // Comes before any other handling, so console_ hears of these events whether or not the desktop
  // enabled Runtime.
  if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    console_.reported(event.unread.size(), peek_timestamp(event.unread));
  }
  if (method == "Page.screencastFrame") return screencast_frame(params);
  if (method == "Inspector.targetCrashed") return crashed();
  if (method == "Runtime.bindingCalled" && text_of(member(params, "name")) == kTitleBinding) {
    return title_changed(text_of(member(params, "payload")));
  }
  if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    // The main frame's id equals the target's id; loading in subframes is not reported.
    if (text_of(member(params, "frameId")) == target_) report_loading(method == "Page.frameStartedLoading");
  } else if (method == "Page.frameNavigated") {
    const json::Value* frame = member(params, "frame");
    // A frame without a parent is the main one. DevTools gives the fragment apart from the url, so
    // a url ending in "/a" with the fragment "#b" is joined to "/a#b".
    if (frame && !member(*frame, "parentId")) {
      address_ = text_of(member(*frame, "url")) + text_of(member(*frame, "urlFragment"));
      page_event(bp::page_event::Address{address_});
    }
  } else if (method == "Page.navigatedWithinDocument") {
    if (text_of(member(params, "frameId")) == target_) {
      address_ = text_of(member(params, "url"));
      page_event(bp::page_event::Address{address_});
      // Moving within a document can add a history entry, so back and forward are asked for again.
      report_loading(false);
    }
  } else if (method == "Page.javascriptDialogOpening") {
    const std::string type = text_of(member(params, "type"));
    const std::string message = text_of(member(params, "message"));
    // Nobody can answer a dialog here: alerts are dismissed, leaving is
    // allowed, and confirmations and prompts are declined.
    const bool accept = type == "alert" || type == "beforeunload";
    // The page's scripts stand still until the dialog is handled, so the answer goes out before
    // the desktop is told.
    call("Page.handleJavaScriptDialog", json::Object{{"accept", accept}});
    std::string text = type == "alert"          ? fmt::format("Dismissed an alert: {}", message)
                       : type == "beforeunload" ? std::string("Allowed leaving the page")
                                                : fmt::format("Declined a {} dialog: {}", type, message);
    notice(bp::NoticeKind::Dialog, std::move(text));
  } else if (method == "Page.fileChooserOpened") {
    notice(bp::NoticeKind::FileChooser, "Declined a file chooser: pages cannot read files here");
  }
  if (method == "Page.screencastVisibilityChanged") return;
  const auto dot = method.find('.');
  // start() enables Page and Runtime for the host without adding them to this set, so the desktop
  // gets their raw events only after enabling them itself.
  if (dot == std::string::npos || !desktop_domains_.contains(method.substr(0, dot))) return;
  if (const auto kind = log_kind(method)) {
    return context_.send_log(number_, *kind, std::move(event));
  }
  // The main frame's navigation empties the desktop's logs: what this page
  // still holds for them would only land in the new page's.
  if (method == "Page.frameNavigated" && !member(member(params, "frame"), "parentId")) context_.forget_logs(number_);
  // `method` and `params` refer into `event`, so neither may be read after these moves.
  context_.send(bp::from_host::Page{number_, bp::page_event::CdpEvent{std::move(event.method), std::move(event.params)}});
}

void HostPage::close() {
  if (closed_) return;
  // Must come before closed_ is set: a handler that runs during this call can then still send its
  // refusal to the desktop, which page_event would drop afterwards.
  context_.cdp.fail_session(session_, "the page is closed");
  closed_ = true;
  casting_ = false;
  held_.clear();
}

}  // namespace tarn_browser_host
