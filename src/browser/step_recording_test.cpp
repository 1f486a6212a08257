/*
 * Checks the wording of recorded browser steps and, above all, what a recording must leave out.
 * One test feeds page commands to step_for_command and compares the step that comes back; others
 * hand finished steps to step_text and steps_markdown and compare the text. recording_site is
 * tried alone on whole addresses. The tests share no state, so their order does not matter.
 */
#include "browser/step_recording.hpp"

#include <gtest/gtest.h>

namespace tarn::browser {
namespace {

namespace bp = browser_protocol;
namespace pc = browser_protocol::page_command;
namespace rs = recorded_step;

TEST(StepRecording, TheMarkdownNumbersEachStepAfterTheHeadingAndKeepsNoText) {
  const StepRecording recording{
      {rs::Open{"shop.example.com"}, rs::Click{"button", "Save"}, rs::Typed{}, rs::Key{"Enter"}}, 1, false};
  const std::string markdown = steps_markdown(recording);
  EXPECT_EQ(markdown,
            "# Browser steps\n\nTyped, pasted and shown text, and pictures, were not kept.\n"
            "\n1. Open shop.example.com\n"
            "\n2. Click the button \"Save\"\n"
            "\n3. Type (text not kept)\n"
            "\n4. Press Enter\n");
  // An empty recording still gets the heading (17 characters with its blank line) and the note on
  // what was not kept (59), 76 in all, and nothing after them.
  EXPECT_EQ(steps_markdown(StepRecording{}).size(), 76u);
}

TEST(StepRecording, EachStepReadsAsItsKindWithOnlyWhatIsSafe) {
  // A missing part changes the wording instead of leaving a gap: a click with a kind alone reads
  // "a link", one with a name reads "the checkbox" and the name in quotes.
  const std::vector<std::pair<RecordedStep, std::string>> cases = {
      {rs::Open{""}, "Open a page"},
      {rs::Open{"[::1]"}, "Open [::1]"},
      {rs::Click{}, "Click"},
      {rs::Click{"link", std::nullopt}, "Click a link"},
      {rs::Click{"checkbox", "Remember me"}, "Click the checkbox \"Remember me\""},
      {rs::Scroll{}, "Scroll"},
      {rs::Typed{}, "Type (text not kept)"},
      {rs::Key{}, "Press a key (not kept)"},
      {rs::Key{"ArrowDown"}, "Press ArrowDown"},
      {rs::Edit{"Select all"}, "Select all (content not kept)"},
      {rs::Edit{"Paste"}, "Paste (content not kept)"},
  };
  for (const auto& [step, text] : cases) EXPECT_EQ(step_text(step), text);
}

TEST(StepRecording, TheSiteIsTheAddresssHostAlone) {
  EXPECT_EQ(recording_site("https://shop.example.com:8443/cart/items?id=4242#top"), "shop.example.com");
  EXPECT_EQ(recording_site("http://127.0.0.1:8000/a"), "127.0.0.1");
  EXPECT_EQ(recording_site("http://[::1]:3000/"), "[::1]");
  // Without a host the answer is an empty string, not an error; Open{""} then reads "Open a page".
  EXPECT_EQ(recording_site("about:blank"), "");
  EXPECT_EQ(recording_site(""), "");
  EXPECT_EQ(recording_site("not an address"), "");
}

TEST(StepRecording, APersonsCommandsBecomeStepsOfTheirKind) {
  // A nullopt means the command adds no step, so a press and its release make one step, not two.
  // The same key, 65, is Key{} without a character, Typed{} with 'A' and an edit with Control and
  // 'a'; Alt on top of Control makes it Key{} again.
  const std::vector<std::pair<bp::PageCommand, std::optional<RecordedStep>>> cases = {
      {pc::MouseClick{10, 20, bp::MouseButton::Left, true, 1, 0}, rs::Click{}},
      {pc::MouseClick{10, 20, bp::MouseButton::Left, false, 1, 0}, std::nullopt},
      {pc::MouseWheel{0, 0, 0, -100, 0}, rs::Scroll{}},
      {pc::MouseMove{1, 2, 0, false}, std::nullopt},
      {pc::Text{"secret"}, rs::Typed{}},
      {pc::Key{bp::KeyKind::Down, 13, 36, 0, 13}, rs::Key{"Enter"}},
      {pc::Key{bp::KeyKind::Down, 65, 38, 0, 0}, rs::Key{}},  // the letter A is not kept
      // A key that types is typing; a Control shortcut is its edit.
      {pc::Key{bp::KeyKind::Down, 65, 38, bp::kShift, 'A'}, rs::Typed{}},
      {pc::Key{bp::KeyKind::Down, 32, 65, 0, ' '}, rs::Typed{}},
      {pc::Key{bp::KeyKind::Down, 65, 38, bp::kControl, 'a'}, rs::Edit{"Select all"}},
      {pc::Key{bp::KeyKind::Down, 90, 52, bp::kControl | bp::kShift, 'Z'}, rs::Edit{"Redo"}},
      {pc::Key{bp::KeyKind::Down, 67, 54, bp::kControl | bp::kShift, 'C'}, rs::Key{}},
      {pc::Key{bp::KeyKind::Down, 65, 38, bp::kControl | bp::kAlt, 'a'}, rs::Key{}},
      {pc::Key{bp::KeyKind::Up, 13, 36, 0, 0}, std::nullopt},
      {pc::Edit{bp::EditCommand::SelectAll}, rs::Edit{"Select all"}},
      {pc::Edit{bp::EditCommand::Redo}, rs::Edit{"Redo"}},
      {pc::Focus{true}, std::nullopt},
  };
  for (const auto& [command, step] : cases) EXPECT_EQ(step_for_command(command), step);
}

TEST(StepRecording, ATruncatedRecordingSaysWhereItStopped) {
  // One step is held, yet the text says 200: the closing line names a fixed limit, not the number
  // of steps.
  StepRecording recording{{rs::Open{""}}, 0, true};
  EXPECT_TRUE(steps_markdown(recording).ends_with("\n1. Open a page\n\nThe recording stopped after 200 steps.\n"));
}

}  // namespace
}  // namespace tarn::browser
