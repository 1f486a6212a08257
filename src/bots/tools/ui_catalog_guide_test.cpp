// The catalogue guide against the catalogue document: a component, a prop or
// a limit added to the document and not to the guide fails here.

#include "bots/tools/ui_catalog_guide.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "bots/tools/ui_catalog.hpp"
#include "core/json.hpp"

namespace tarn::bots::tools {
namespace {

namespace json = tarn_core::json;

// The cast matters because the guide holds accented UTF-8 text: a byte above 127 can be a negative
// `char`, which std::isalnum must not be given.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// `word` stands in `text` on its own, not inside a longer name.
bool has_word(std::string_view text, std::string_view word) {
  // A hit inside a longer name does not end the search, which goes on one byte later. For "80" in
  // "180, 80" the hit at 1 fails because a '1' precedes it, and the hit at 5 counts.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !word_char(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !word_char(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// The guide's own line for `component`: "- Name: ...".
std::string_view component_line(std::string_view guide, const std::string& component) {
  // The newline ties the match to the start of a line, and the colon keeps "Text" from matching
  // the line of "TextField".
  const std::string head = "\n- " + component + ":";
  const std::size_t at = guide.find(head);
  if (at == std::string_view::npos) return {};
  const std::size_t end = guide.find('\n', at + 1);
  // Neither newline is part of the result: in "\n- A: x\n", `at` is 0 and `end` is 7, so six
  // characters from 1 are taken. A last line without a newline runs to the end of the guide.
  return guide.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
}

// Every upper bound in `schema` and below it, and every enum value.
void collect_limits(const json::Value& schema, std::set<std::string>& bounds, std::set<std::string>& choices) {
  if (const auto* object = schema.as_object()) {
    for (const auto& [key, value] : *object) {
      // A prop that is itself named "maximum" has a schema object here, not a number, so it falls
      // through to the recursion below.
      if ((key == "maxLength" || key == "maxItems" || key == "maximum") && value.as_i64()) {
        bounds.insert(std::to_string(*value.as_i64()));
      } else if (key == "enum" && value.as_array()) {
        for (const auto& choice : *value.as_array()) choices.insert(*choice.as_string());
      } else {
        collect_limits(value, bounds, choices);
      }
    }
  } else if (const auto* array = schema.as_array()) {
    for (const auto& item : *array) collect_limits(item, bounds, choices);
  }
}

TEST(UiCatalogGuide, DescribesEveryComponentOfTheCatalogueWithItsPropsAndLimits) {
  const std::string_view guide = kUiCatalogGuide;
  EXPECT_TRUE(guide.starts_with("GUIA DO CATÁLOGO tarn-ui\n"));
  EXPECT_NE(guide.find("Limites: 80 elementos, 8 níveis de profundidade, 40 filhos por elemento e cerca de 12 mil "
                       "caracteres de texto no total."),
            std::string_view::npos);
  auto document = json::parse(kUiCatalogDocument);
  ASSERT_TRUE(document);
  const json::Array& components = *document->as_object()->find("components")->as_array();
  ASSERT_FALSE(components.empty());
  for (const json::Value& entry : components) {
    const std::string& name = *entry.as_object()->find("name")->as_string();
    // Props and limits are looked for in this line alone, so a mention under another component
    // does not count.
    const std::string_view line = component_line(guide, name);
    ASSERT_FALSE(line.empty()) << "the guide has no line for " << name;
    const json::Value& props = *entry.as_object()->find("props");
    for (const auto& [prop, schema] : *props.as_object()->find("properties")->as_object()) {
      EXPECT_TRUE(has_word(line, prop)) << name << " lacks its prop " << prop << ": " << line;
    }
    std::set<std::string> bounds, choices;
    collect_limits(*props.as_object()->find("properties"), bounds, choices);
    for (const auto& bound : bounds) EXPECT_TRUE(has_word(line, bound)) << name << " lacks its limit " << bound;
    for (const auto& choice : choices) {
      // Choices may stand anywhere in the guide, but in double quotes, since one explanation can
      // serve several components.
      EXPECT_NE(guide.find("\"" + choice + "\""), std::string_view::npos) << name << " lacks its choice " << choice;
    }
  }
  // The samples are written in the block's own JSON.
  std::size_t samples = 0;
  for (std::size_t at = guide.find("--- spec\n"); at != std::string_view::npos; at = guide.find("--- spec\n", at + 1)) {
    const std::size_t end = guide.find("\n--- fim", at);
    ASSERT_NE(end, std::string_view::npos);
    // The opening marker is nine bytes long, hence `at + 9`; `end` is the newline before the
    // closing marker, so only the JSON is parsed.
    auto sample = json::parse(guide.substr(at + 9, end - at - 9));
    ASSERT_TRUE(sample) << guide.substr(at, end - at);
    const json::Object& elements = *sample->as_object()->find("elements")->as_object();
    // The root must name a key of `elements`, or the sample would have nothing to start from.
    EXPECT_NE(elements.find(*sample->as_object()->find("root")->as_string()), nullptr);
    ++samples;
  }
  // The exact count also catches a changed marker, with which the loop would find no samples and
  // check nothing.
  EXPECT_EQ(samples, 5u);
}

}  // namespace
}  // namespace tarn::bots::tools
