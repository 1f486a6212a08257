/*
 * Answers a catalogue search from the JSON document built into the program. A call passes the chat
 * check, parses the document, normalises the query, then selects components and SDK modules and
 * writes them as compact JSON. An empty query gives a short listing, any other the full matching
 * entries. Refusals come back as error text.
 */
#include "bots/tools/ui_catalog.hpp"

#include <algorithm>

#include "core/text_rules.hpp"

namespace tarn::bots::tools {
namespace json = tarn_core::json;
namespace text = tarn_core::text;
namespace {

constexpr std::string_view kSdkSearch =
    "Use query @ui-sdk/react para listar os módulos exportados. Um módulo com component null precisa de adaptador "
    "antes de ser usado no chat.";

// Only ASCII letters are lowered, on both sides of a comparison.
bool member_contains(const json::Value& entry, std::string_view key, const std::string& query) {
  const json::Object* object = entry.as_object();
  const json::Value* member = object ? object->find(key) : nullptr;
  const std::string* value = member ? member->as_string() : nullptr;
  // query must already be in lower case, as only the member's value is lowered here. A missing or
  // non-string member does not match.
  return value != nullptr && text::lower_ascii(*value).find(query) != std::string::npos;
}

bool component_matches_query(const json::Value& entry, const std::string& query) {
  return member_contains(entry, "name", query) || member_contains(entry, "source", query) ||
         member_contains(entry, "description", query);
}

json::Value member_or_null(const json::Value& entry, std::string_view key) {
  const json::Object* object = entry.as_object();
  const json::Value* member = object ? object->find(key) : nullptr;
  return member ? *member : json::Value();
}

// Without a query only name and description are kept, which leaves out the long props schemas; a
// search returns whole entries.
json::Array component_entries(const std::vector<const json::Value*>& selected, bool query_is_empty) {
  json::Array list;
  for (const json::Value* entry : selected) {
    if (!query_is_empty) {
      list.push_back(*entry);
      continue;
    }
    list.push_back(json::Object{{"name", member_or_null(*entry, "name")},
                                {"description", member_or_null(*entry, "description")}});
  }
  return list;
}

}  // namespace

std::expected<std::string, std::string> read_ui_catalog(bool direct_chat, const json::Value& arguments) {
  if (!direct_chat) return std::unexpected(std::string("O catálogo de UI pertence ao chat direto."));
  // Parsed anew on each call. The pointers taken below, those in selected included, go into
  // document, so it has to live until the answer is written.
  auto document = json::parse(kUiCatalogDocument);
  const json::Object* top = document ? document->as_object() : nullptr;
  const json::Value* components = top ? top->find("components") : nullptr;
  const json::Value* sdk = top ? top->find("sdk") : nullptr;
  if (!components || !components->is_array() || !sdk || !sdk->is_array()) {
    return std::unexpected(std::string("O catálogo de UI está indisponível."));
  }

  // Stays empty when query is absent, not a string or blank, which all lead to the short listing.
  std::string query;
  if (const json::Object* args = arguments.as_object()) {
    if (const json::Value* given = args->find("query"); given && given->is_string()) {
      query = text::lower_ascii(text::trim_unicode(*given->as_string()));
    }
  }
  // Counts characters, not bytes, and does so after the trim, so surrounding white space is free.
  if (text::char_count(query) > 100) return std::unexpected(std::string("A busca do catálogo aceita até 100 caracteres."));
  const bool query_is_empty = query.empty();

  // For the query checkbox, TableCell matches by its description and Checkbox by its name. They
  // are selected in that document order, and the partition below then puts Checkbox first.
  std::vector<const json::Value*> selected;
  for (const json::Value& entry : *components->as_array()) {
    if (query_is_empty || component_matches_query(entry, query)) selected.push_back(&entry);
  }
  // Components named after the query first; the rest keep document order.
  std::ranges::stable_partition(selected, [&](const json::Value* entry) { return member_contains(*entry, "name", query); });

  json::Array modules;
  // An empty string is found in any text, so without this test the short listing would carry every
  // module.
  if (!query_is_empty) {
    for (const json::Value& entry : *sdk->as_array()) {
      if (member_contains(entry, "module", query)) modules.push_back(entry);
    }
  }
  return json::write(json::Object{{"format", "tarn-ui"},
                                  {"components", component_entries(selected, query_is_empty)},
                                  {"sdkModules", std::move(modules)},
                                  {"sdkSearch", kSdkSearch}});
}

}  // namespace tarn::bots::tools
