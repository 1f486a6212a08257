#pragma once
// What a recording of the person's steps on a page keeps: only the kind of
// each step (a site opened, a click with the clicked element's role and safe
// name, a scroll, typing, a named key, an edit command), never typed text,
// clipboard content, full addresses or pictures; and its Markdown form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "browser_protocol/host_protocol.hpp"

namespace tarn::browser {

namespace recorded_step {
struct Open {
  std::string site;  // the address's host; empty when it has none
  friend bool operator==(const Open&, const Open&) = default;
};
struct Click {
  std::optional<std::string> role;
  std::optional<std::string> name;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Scroll {
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Typed {
  friend bool operator==(const Typed&, const Typed&) = default;
};
struct Key {
  std::optional<std::string> key;  // only the named keys
  friend bool operator==(const Key&, const Key&) = default;
};
struct Edit {
  std::string command;  // "Undo", "Redo", "Cut", "Copy", "Paste" or "Select all"
  friend bool operator==(const Edit&, const Edit&) = default;
};
}  // namespace recorded_step

using RecordedStep = std::variant<recorded_step::Open, recorded_step::Click, recorded_step::Scroll,
                                  recorded_step::Typed, recorded_step::Key, recorded_step::Edit>;

inline constexpr std::size_t kMaxRecordedSteps = 200;

struct StepRecording {
  std::vector<RecordedStep> steps;
  std::uint64_t take_over = 0;  // the page's take-over count when it started
  bool truncated = false;       // a step was refused for want of room
  friend bool operator==(const StepRecording&, const StepRecording&) = default;
};

/// The host of `address` as text, for the first step; empty when the
/// address does not parse or has no host.
std::string recording_site(std::string_view address);

/// The step a person's command stands for; none for moves, releases, key ups and focus.
std::optional<RecordedStep> step_for_command(const browser_protocol::PageCommand& command);

/// The step's line in the Markdown, such as "Click the button \"Save\"".
std::string step_text(const RecordedStep& step);

/// The recording as Markdown: a heading, what was not kept, the numbered steps.
std::string steps_markdown(const StepRecording& recording);

}  // namespace tarn::browser
