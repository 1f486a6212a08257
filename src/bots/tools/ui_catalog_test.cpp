/*
 * Checks the catalogue document and the lookup over it: the document's exact text and size, what
 * blank, matching and hopeless queries return, and which calls are refused. The query tests share
 * a helper that calls the lookup as a direct chat and parses its reply. Entry counts are written
 * out, so adding a component or module means updating them here.
 */
#include "bots/tools/ui_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/must.hpp"

namespace tarn::bots::tools {
namespace {

namespace json = tarn_core::json;

// A refused lookup is recorded as a test failure and read as an empty object.
json::Object answer_of(std::string_view arguments) {
  auto args = json::parse(arguments);
  test_support::must(args, "not JSON");
  auto answer = read_ui_catalog(true, *args);
  EXPECT_TRUE(answer) << answer.error();
  auto parsed = json::parse(answer.value_or("{}"));
  return parsed && parsed->is_object() ? *parsed->as_object() : json::Object{};
}

// Keeps the order of the answer, so comparing the result checks ranking as well as content.
std::vector<std::string> names(const json::Object& answer, std::string_view list, std::string_view key) {
  std::vector<std::string> out;
  for (const json::Value& entry : *answer.find(list)->as_array()) {
    out.push_back(*entry.as_object()->find(key)->as_string());
  }
  return out;
}

TEST(UiCatalog, TheDocumentIsTheJsonLayersOwnPrettyForm) {
  auto document = json::parse(kUiCatalogDocument);
  ASSERT_TRUE(document);
  // The comparison is byte for byte, with one final newline added, so an edit with other spacing
  // or escapes fails even when the JSON means the same.
  EXPECT_EQ(json::write_pretty(*document) + "\n", kUiCatalogDocument);
  EXPECT_EQ(document->as_object()->find("components")->as_array()->size(), 26u);
  EXPECT_EQ(document->as_object()->find("sdk")->as_array()->size(), 68u);
}

TEST(UiCatalog, WithoutAQueryEveryComponentIsNamedAndDescribedOnly) {
  // A missing, blank or non-string query and null arguments all count as no query.
  for (std::string_view arguments : {"{}", R"({"query":"   "})", R"({"query":5})", "null"}) {
    const json::Object answer = answer_of(arguments);
    EXPECT_EQ(*answer.begin()->second.as_string(), "tarn-ui");
    const json::Array& components = *answer.find("components")->as_array();
    ASSERT_EQ(components.size(), 26u) << arguments;
    // Comparing the whole entry also shows that its props are left out.
    EXPECT_EQ(json::write(components.front()), R"({"name":"Stack","description":"Vertical list of blocks."})");
    EXPECT_TRUE(answer.find("sdkModules")->as_array()->empty());
  }
}

TEST(UiCatalog, AQueryPutsNameMatchesFirstAndListsModules) {
  // The spaces and capitals show that a query is trimmed and lowered before matching.
  const json::Object slider = answer_of(R"({"query":"  SLIDER "})");
  EXPECT_EQ(names(slider, "components", "name"), (std::vector<std::string>{"Slider"}));
  EXPECT_NE(slider.find("components")->as_array()->front().as_object()->find("props"), nullptr);
  EXPECT_EQ(names(slider, "sdkModules", "module"), (std::vector<std::string>{"@ui-sdk/react/slider"}));

  const json::Object sdk = answer_of(R"({"query":"@ui-sdk/react"})");
  EXPECT_EQ(sdk.find("sdkModules")->as_array()->size(), 68u);
  // None of these names contains the query, so components are matched on more than their names.
  EXPECT_EQ(names(sdk, "components", "name"),
            (std::vector<std::string>{"Checkbox", "Switch", "Input", "Select", "Collapsible", "NumberInput", "Slider",
                                      "Divider"}));

  const std::vector<std::string> text = names(answer_of(R"({"query":"text"})"), "components", "name");
  ASSERT_GE(text.size(), 3u);
  // Only the two name matches have a fixed place; what follows them may change.
  EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 2), (std::vector<std::string>{"Text", "TextField"}));

  const json::Object none = answer_of(R"({"query":"nothing-like-this"})");
  EXPECT_TRUE(none.find("components")->as_array()->empty());
  EXPECT_TRUE(none.find("sdkModules")->as_array()->empty());
}

TEST(UiCatalog, RefusalsOfAChannelAndALongQuery) {
  EXPECT_EQ(read_ui_catalog(false, json::Value()).error(), "O catálogo de UI pertence ao chat direto.");
  std::string hundred;
  // Each character takes two bytes, so these 200 bytes pass as 100 characters, and the "x" below
  // makes 101.
  for (int i = 0; i < 100; ++i) hundred += "\xc3\xa9";  // one character each, not lowered
  EXPECT_TRUE(read_ui_catalog(true, json::Object{{"query", hundred}}));
  EXPECT_EQ(read_ui_catalog(true, json::Object{{"query", hundred + "x"}}).error(),
            "A busca do catálogo aceita até 100 caracteres.");
}

}  // namespace
}  // namespace tarn::bots::tools
