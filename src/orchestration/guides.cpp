/*
 * Answers requests for the built-in guides from a fixed slug table, which sets the order and the
 * slugs allowed, and the guide files, found by an id of locale, slash and slug. The locale is
 * settled first because both kinds of answer use it. A text slug then selects one document;
 * without one, the slugs that have a file in that locale are listed.
 */
#include "orchestration/guides.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "orchestration/guide_files.hpp"

namespace tarn::orchestration::tools {
namespace {

namespace json = tarn_core::json;

// The guide table: the same slugs, in this order, for each locale.
constexpr std::array<std::string_view, 14> kSlugs = {
    "agents/overview",     "agents/team",          "bots/connectors",
    "bots/permissions",    "bots/projects",        "bots/triggers",
    "getting-started/first-project", "getting-started/installation", "remote/ssh",
    "settings/overview",   "workspace/browser",    "workspace/projects",
    "workspace/terminals", "workspace/worktrees",
};

// The result points into the table behind guide_files(), or is null when no id matches exactly.
const GuideFile* find_guide(std::string_view id) {
  for (const auto& file : guide_files()) {
    if (file.id == id) return &file;
  }
  return nullptr;
}

}  // namespace

std::expected<json::Value, std::string> docs_tool(const json::Value& arguments) {
  const json::Object* object = arguments.as_object();
  std::string locale = "en";
  if (const json::Value* given = object ? object->find("locale") : nullptr; given && given->is_string()) {
    if (*given->as_string() != "en" && *given->as_string() != "pt") {
      return std::unexpected(std::string("locale must be en or pt"));
    }
    locale = *given->as_string();
  }
  if (const json::Value* slug = object ? object->find("slug") : nullptr; slug && slug->is_string()) {
    const GuideFile* guide = find_guide(locale + "/" + *slug->as_string());
    // Slug "agents/team" with locale "pt" looks up "pt/agents/team". A file outside kSlugs is
    // refused too, so whatever can be read is also listed.
    if (!guide || std::ranges::find(kSlugs, *slug->as_string()) == kSlugs.end()) {
      return std::unexpected(std::string("Unknown Tarn guide"));
    }
    return json::Object{{"slug", *slug->as_string()}, {"markdown", guide->markdown}};
  }
  json::Array slugs;
  // Only the guides this build carries are offered.
  for (const auto slug : kSlugs) {
    if (find_guide(locale + "/" + std::string(slug))) slugs.emplace_back(slug);
  }
  return json::Object{{"guides", std::move(slugs)}};
}

}  // namespace tarn::orchestration::tools
