/*
 * Answers the two skill functions with either a success text or a refusal text. The list function
 * ignores its arguments. A read passes three gates in order: the name must be among the active
 * skills, the reference must pass the text rules of reference_parts, and read_reference must then
 * find each step on disk to be acceptable. Once a name is given as a string, the refusals of a
 * read share one text, so the answer does not tell a missing file from a forbidden one.
 */
#include "bots/store/skill_reading.hpp"

#include <algorithm>
#include <vector>

#include "bots/store/bot_skills.hpp"
#include "bots/store/skill_files.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

constexpr std::size_t kMaxListed = 64;
constexpr std::size_t kMaxReferenceBytes = 256;
constexpr std::size_t kMaxReadBytes = 32768;

std::unexpected<std::string> not_a_reference() { return std::unexpected(std::string(kSkillReferenceRefused)); }

const json::Value* member(const json::Value& arguments, std::string_view key) {
  const json::Object* object = arguments.as_object();
  return object ? object->find(key) : nullptr;
}

std::string list_answer(const fs::path& bot_dir) {
  json::Array skills;
  for (BotSkill& skill : active_skills(bot_dir)) {
    // The cut applies to this answer only: read_skill checks a name against everything
    // active_skills returns.
    if (skills.size() == kMaxListed) break;
    skills.emplace_back(json::Object{{"name", std::move(skill.name)}, {"description", std::move(skill.description)}});
  }
  return json::write(json::Object{{"skills", std::move(skills)}});
}

// The reference's plain names, or none when any of it may lead outside the
// skill, into a hidden file, or to something that looks like a secret.
std::optional<std::vector<std::string>> reference_parts(std::string_view reference) {
  if (reference.empty() || reference.size() > kMaxReferenceBytes) return std::nullopt;
  // The length 3 is spelled out because the set ends in a NUL, which a view built from the bare
  // literal would drop.
  if (reference.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return std::nullopt;
  if (reference.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  bool first = true;
  for (const fs::path& piece : fs::path(reference)) {
    const std::string part = piece.string();
    // A "." inside the path and the empty last piece of a trailing slash are skipped, so
    // "docs/./guide.md" becomes docs, guide.md. A leading "." is not skipped and falls to the
    // refusal below.
    if (part.empty() || (part == "." && !first)) continue;
    first = false;
    if (part.starts_with('.')) return std::nullopt;  // ".", "..", and hidden names
    const std::string lowered = tarn_core::text::lower_ascii(part);
    if (lowered.contains("credential") || lowered.contains("secret")) return std::nullopt;
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  const std::string extension = fs::path(parts.back()).extension().string();
  // The comparison is case-sensitive, so "guide.MD" is refused.
  if (extension != ".md" && extension != ".txt") return std::nullopt;
  return parts;
}

// symlink_status does not follow a link, so a link to a directory is not a plain directory; a
// failed lookup is not one either.
bool plain_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

std::expected<std::string, std::string> read_reference(const fs::path& bot_dir, std::string_view name,
                                                       const std::vector<std::string>& parts) {
  fs::path at = bot_dir;
  for (const char* step : {".claude", "skills"}) {
    at /= step;
    if (!plain_directory(at)) return not_a_reference();
  }
  at /= name;
  if (!plain_directory(at)) return not_a_reference();
  // Every step is looked at by itself, because a single check of the full path would follow links
  // in its parent folders.
  for (const std::string& part : parts) {
    at /= part;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(at, ec).type();
    if (ec || type == fs::file_type::not_found || type == fs::file_type::symlink) return not_a_reference();
  }
  // Asking for one byte over the limit keeps a longer file from passing as text cut at 32768
  // bytes.
  auto read = read_plain_file(at, kMaxReadBytes + 1);
  if (!read || read->bytes.size() > kMaxReadBytes || !tarn_core::text::is_utf8(read->bytes)) return not_a_reference();
  return std::move(read->bytes);
}

}  // namespace

std::expected<std::string, std::string> read_skill(const fs::path& bot_dir, std::string_view function,
                                                   const json::Value& arguments) {
  if (function == kSkillListFunction) return list_answer(bot_dir);
  if (function != kSkillReadFunction) return std::unexpected(std::string("That skill function is not available."));
  const json::Value* name_value = member(arguments, "name");
  const std::string* name = name_value ? name_value->as_string() : nullptr;
  if (name == nullptr) return std::unexpected(std::string("Select a skill by its exact name."));
  const auto listed = active_skills(bot_dir);
  if (!valid_skill_name(*name) || std::ranges::none_of(listed, [&](const BotSkill& s) { return s.name == *name; })) {
    return not_a_reference();
  }
  const json::Value* reference_value = member(arguments, "reference");
  // A reference that is not a string counts as absent and gives SKILL.md, while an empty string is
  // refused.
  const std::string* reference = reference_value ? reference_value->as_string() : nullptr;
  const auto parts = reference_parts(reference ? std::string_view(*reference) : std::string_view("SKILL.md"));
  if (!parts) return not_a_reference();
  return read_reference(bot_dir, *name, *parts);
}

}  // namespace tarn::bots
