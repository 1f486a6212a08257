/*
 * Turns a person's page commands into steps, and steps into Markdown. step_for_command maps a
 * command to a step and drops its content there, so step_text and steps_markdown have no typed
 * text to leak. A click starts without role or name, and step_text words it by whichever of them
 * has been filled in.
 */
#include "browser/step_recording.hpp"

#include <fmt/format.h>

#include "browser/key_names.hpp"
#include "base/url.hpp"

namespace tarn::browser {

namespace bp = browser_protocol;
namespace pc = browser_protocol::page_command;

namespace {

// Gathers the call operators of several lambdas in one object, so std::visit picks the one that
// matches the step's type.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};

std::string edit_name(bp::EditCommand command) {
  switch (command) {
    case bp::EditCommand::Undo: return "Undo";
    case bp::EditCommand::Redo: return "Redo";
    case bp::EditCommand::Cut: return "Cut";
    case bp::EditCommand::Copy: return "Copy";
    case bp::EditCommand::Paste: return "Paste";
    case bp::EditCommand::SelectAll: return "Select all";
  }
  // Reached only by a value outside the enumerators above, as each case returns.
  return "Undo";
}

// The editing command of a Control shortcut (Control+Shift+Z redoes), if the key is one.
std::optional<bp::EditCommand> edit_shortcut(const pc::Key& key) {
  // Control must be down and Alt up: with both held the masked value has two bits and differs from
  // kControl. Shift is outside the mask and is judged for each letter below.
  if ((key.modifiers & (bp::kControl | bp::kAlt)) != bp::kControl) return std::nullopt;
  const bool shift = (key.modifiers & bp::kShift) != 0;
  switch (key.windows_code) {
    case 'A': return shift ? std::nullopt : std::optional(bp::EditCommand::SelectAll);
    case 'C': return shift ? std::nullopt : std::optional(bp::EditCommand::Copy);
    case 'V': return shift ? std::nullopt : std::optional(bp::EditCommand::Paste);
    case 'X': return shift ? std::nullopt : std::optional(bp::EditCommand::Cut);
    case 'Y': return shift ? std::nullopt : std::optional(bp::EditCommand::Redo);
    case 'Z': return shift ? bp::EditCommand::Redo : bp::EditCommand::Undo;
    default: return std::nullopt;
  }
}

// A key that types its character: no Control or Alt, and a character that is no control character.
bool types_text(const pc::Key& key) {
  const std::uint16_t c = key.character;
  // For example, 'a' (0x61) and 'é' (0xe9) count as typing, while Enter (0x0d) and Delete (0x7f)
  // do not.
  return (key.modifiers & (bp::kControl | bp::kAlt)) == 0 && c >= 0x20 && !(c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::string recording_site(std::string_view address) {
  // Only the host is returned, so a path or query that could hold private data never reaches the
  // step.
  auto url = parse_url(address);
  if (!url || !url->host) return {};
  return *url->host;
}

std::optional<RecordedStep> step_for_command(const bp::PageCommand& command) {
  if (const auto* click = std::get_if<pc::MouseClick>(&command)) {
    // The press makes the step and the release makes none, so one click is recorded once.
    if (click->pressed) return recorded_step::Click{};
    return std::nullopt;
  }
  if (std::holds_alternative<pc::MouseWheel>(command)) return recorded_step::Scroll{};
  if (std::holds_alternative<pc::Text>(command)) return recorded_step::Typed{};
  if (const auto* key = std::get_if<pc::Key>(&command)) {
    if (key->kind != bp::KeyKind::Down) return std::nullopt;
    // Typing is tested before the key is named, so a printable character ends here and is never
    // written down. Shortcuts can't be caught by this test, because it requires Control to be up.
    if (types_text(*key)) return recorded_step::Typed{};
    if (auto edit = edit_shortcut(*key)) return recorded_step::Edit{edit_name(*edit)};
    std::optional<std::string> name;
    // A key without a known name leaves name empty, and step_text then prints "Press a key (not
    // kept)".
    if (auto known = recorded_key_name(key->windows_code)) name = std::string(*known);
    return recorded_step::Key{std::move(name)};
  }
  if (const auto* edit = std::get_if<pc::Edit>(&command)) return recorded_step::Edit{edit_name(edit->command)};
  return std::nullopt;
}

std::string step_text(const RecordedStep& step) {
  return std::visit(
      Overload{
          [](const recorded_step::Open& open) { return open.site.empty() ? std::string("Open a page") : "Open " + open.site; },
          [](const recorded_step::Click& click) {
            // Without a role the name is not used, even if there is one.
            if (!click.role) return std::string("Click");
            if (!click.name) return "Click a " + *click.role;
            return fmt::format("Click the {} \"{}\"", *click.role, *click.name);
          },
          [](const recorded_step::Scroll&) { return std::string("Scroll"); },
          [](const recorded_step::Typed&) { return std::string("Type (text not kept)"); },
          [](const recorded_step::Key& key) { return key.key ? "Press " + *key.key : std::string("Press a key (not kept)"); },
          [](const recorded_step::Edit& edit) { return edit.command + " (content not kept)"; },
      },
      step);
}

std::string steps_markdown(const StepRecording& recording) {
  std::string markdown = "# Browser steps\n\nTyped, pasted and shown text, and pictures, were not kept.\n";
  std::size_t number = 0;
  for (const RecordedStep& step : recording.steps) {
    // Counts up before printing, so the first step is number 1.
    markdown += fmt::format("\n{}. {}\n", ++number, step_text(step));
  }
  // Depends on the flag and not on the count: a recording that holds exactly kMaxRecordedSteps
  // steps with none refused gets no such line.
  if (recording.truncated) markdown += fmt::format("\nThe recording stopped after {} steps.\n", kMaxRecordedSteps);
  return markdown;
}

}  // namespace tarn::browser
