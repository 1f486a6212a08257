/*
 * Compares fragments of the generated TypeScript with the exact text expected for a small
 * catalogue. The types in ts_fixture get JSON mappings; describe turns them into descriptors,
 * fixture() puts those into commands and one event and registers types they mention, and
 * write_ts_bindings renders the whole as one string. The tests search that string with HasSubstr,
 * so spacing, quotes and line breaks inside a fragment are pinned, while the text between
 * fragments is free to change.
 */
#include "ipc/ts_bindings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "ipc/command.hpp"

namespace tarn::ipc::ts_fixture {

enum class Shade { Light, DarkBlue };
struct Point {
  std::int32_t x_pos = 0;
  std::optional<std::string> label;
  std::optional<std::string> note;
  std::vector<Shade> shades;
};
struct Circle {
  double radius = 0;
};
struct Dot {};
struct Shape : std::variant<Circle, Dot> {
  using variant::variant;
};
struct PointMoved {
  Point point;
};

namespace other {
struct Point {
  bool flag = false;
};
}  // namespace other

}  // namespace tarn::ipc::ts_fixture

namespace fx = tarn::ipc::ts_fixture;
using tarn_core::json::field;

template <>
struct tarn_core::json::Mapping<fx::Shade> {
  static constexpr std::string_view name = "Shade";
  // One documented value is enough to put each value on its own line. Without the doc the two
  // would be joined on one line: 7 + 3 and 10 + 3 characters make a width of 23, below the limit
  // of 90.
  static constexpr auto names = enum_names<fx::Shade>({{fx::Shade::Light, "light", "Pale."}, {fx::Shade::DarkBlue, "darkBlue"}});
};
template <>
struct tarn_core::json::Mapping<fx::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr std::string_view doc = "A point.\nOn two lines.";
  // label and note are both optional strings, but only note has omit_empty. That sets
  // may_be_absent, so note is printed as "note?: string" with the null dropped, while label keeps
  // "string | null".
  static constexpr auto fields = std::tuple{
      field("xPos", &fx::Point::x_pos).doc("Across, in pixels."),
      field("label", &fx::Point::label),
      field("note", &fx::Point::note).omit_empty(),
      field("shades", &fx::Point::shades),
  };
};
template <>
struct tarn_core::json::Mapping<fx::Circle> {
  static constexpr std::string_view name = "Circle";
  static constexpr auto fields = std::tuple{field("radius", &fx::Circle::radius)};
};
template <>
struct tarn_core::json::Mapping<fx::Dot> {
  static constexpr std::string_view name = "Dot";
  // No fields make this a unit alternative, so Shape shows it as the tag alone, without a body.
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<fx::Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr auto tagging = internally_tagged("kind");
  // Matched to the alternatives of Shape by position, so the order here must stay Circle, then
  // Dot.
  static constexpr std::array<std::string_view, 2> names = {"circle", "dot"};
};
template <>
struct tarn_core::json::Mapping<fx::PointMoved> {
  static constexpr std::string_view name = "PointMoved";
  static constexpr auto fields = std::tuple{field("point", &fx::PointMoved::point)};
};
template <>
struct tarn_core::json::Mapping<fx::other::Point> {
  // The catalogue names an entry after its qualified C++ type, not after this constant, so the two
  // structs clash through their C++ names.
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::tuple{field("flag", &fx::other::Point::flag)};
};

namespace tarn::ipc {
namespace {

using ::testing::HasSubstr;
using F = TypeDescriptor::Form;

TypeDescriptor outcome(TypeDescriptor ok) {
  return {F::Result, "Result", {std::move(ok), describe<error::IpcError>()}};
}

Catalogue fixture() {
  Catalogue c;
  c.commands.push_back(CommandDescription{"draw_shape",
                                          "Draws a shape.\nTwice.",
                                          true,
                                          {{"shape", describe<fx::Shape>()},
                                           {"at_point", describe<std::optional<fx::Point>>()},
                                           {"on_output", describe<Channel<fx::Point>>()}},
                                          outcome(describe<void>())});
  c.commands.push_back(CommandDescription{"app_name", "", false, {}, describe<std::string>()});
  c.commands.push_back(CommandDescription{"forget_all", "", true, {}, std::nullopt});
  c.events.push_back(EventDescription{"point-moved", describe<fx::PointMoved>()});
  // Results are not registered here, so IpcError has no entry and the writer falls back to the
  // part of its name after the last colon. The entries come out as Shape, Point, Shade,
  // PointMoved: Shade is met through Point's shades, and later mentions of Point add nothing.
  for (const auto& command : c.commands) {
    for (const auto& argument : command.arguments) {
      c.types.add(argument.type);
    }
  }
  c.types.add(c.events[0].payload);
  return c;
}

TEST(TsBindings, WritesRecordsEnumerationsAndUnionsInTheirJsonForms) {
  auto text = write_ts_bindings(fixture());
  ASSERT_TRUE(text) << text.error();
  EXPECT_THAT(*text, HasSubstr("/**\n * A point.\n * On two lines.\n */\nexport interface Point {\n"
                               "  /** Across, in pixels. */\n  xPos: number;\n  label: string | null;\n"
                               "  note?: string;\n  shades: Shade[];\n}\n"));
  EXPECT_THAT(*text, HasSubstr("export type Shade =\n  /** Pale. */\n  | \"light\"\n  | \"darkBlue\";\n"));
  EXPECT_THAT(*text, HasSubstr("export type Shape =\n  | {\n    kind: \"circle\";\n    radius: number;\n  }\n"
                               "  | { kind: \"dot\" };\n"));
  EXPECT_THAT(*text, HasSubstr("export interface PointMoved {\n  point: Point;\n}\n"));
}

TEST(TsBindings, WritesCommandsWithTheirWrappingAndEventsByBindingName) {
  auto text = write_ts_bindings(fixture());
  ASSERT_TRUE(text) << text.error();
  EXPECT_THAT(*text, HasSubstr("  /**\n   * Draws a shape.\n   * Twice.\n   */\n"
                               "  drawShape: (shape: Shape, atPoint: Point | null, onOutput: Channel<Point>): "
                               "Promise<Result<null, IpcError>> =>\n"
                               "    wrapResult(invoke<null>(\"draw_shape\", { shape, atPoint, onOutput: onOutput.token })),\n"));
  EXPECT_THAT(*text, HasSubstr("  appName: (): Promise<string> =>\n    invoke<string>(\"app_name\", {}),\n"));
  EXPECT_THAT(*text, HasSubstr("  forgetAll: (): Promise<void> =>\n    invoke<void>(\"forget_all\", {}),\n"));
  // A channel travels as its token, hence string here where the function takes Channel<Point>. No
  // semicolon ends the line because draw_shape is not the last command.
  EXPECT_THAT(*text, HasSubstr("  | [command: \"draw_shape\", args: { shape: Shape; atPoint: Point | null; onOutput: string }]\n"));
  EXPECT_THAT(*text, HasSubstr("  pointMoved: eventEntry<PointMoved>(\"point-moved\"),\n"));
}

TEST(TsBindings, RefusesTwoTypesUnderOneName) {
  Catalogue c = fixture();
  // This Point has another qualified name, so the catalogue stores it as a second entry, and the
  // clash appears only when the writer collects the TypeScript names.
  c.types.add(describe<fx::other::Point>());
  auto text = write_ts_bindings(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "tarn::ipc::ts_fixture::Point and tarn::ipc::ts_fixture::other::Point would both be the TypeScript type Point");
}

TEST(TsBindings, BindingNamesFollowTheOneConversionRule) {
  // The last case has hyphens, which binding_name turns into underscores before the camel-case
  // step.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"get_github_account", "getGithubAccount"}, {"bots_chatgpt_sign_in", "botsChatgptSignIn"},
      {"delay_ms", "delayMs"},                   {"a", "a"},
      {"chat-gpt-auth-changed", "chatGptAuthChanged"},
  };
  for (const auto& [name, binding] : cases) {
    EXPECT_EQ(binding_name(name), binding);
  }
}

}  // namespace
}  // namespace tarn::ipc
