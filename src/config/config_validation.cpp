/*
 * Judges user settings against a table whose rows each name a dotted key and say how its value is
 * tidied and checked. Two procedures walk the table in order: merge_file_over_defaults lays a
 * parsed file over the full form of a default AppConfig, and check_changed_record works on a
 * record already in memory. Both call normalize_value before check_value, because the checks
 * expect trimmed text, and both compare the two usage thresholds after the rows. Launch arguments
 * are keyed by agent name, so both treat them apart from the other rows. Failures are collected as
 * issues and do not stop the walk.
 */
#include "config/config_validation.hpp"

#include <fmt/format.h>

#include <set>

#include "core/text_rules.hpp"

namespace tarn::config {
namespace json = tarn_core::json;

namespace {

constexpr std::string_view kMustBeText = "must be text";
constexpr std::string_view kTrueOrFalse = "must be true or false";
constexpr std::string_view kColourScheme = "must be one of the colour schemes the settings offer";

using tarn_core::text::is_control;
using tarn_core::text::trim_unicode;

// The loop header has no increment, so next_code_point has to move i past the character it
// returns. Testing code points instead of bytes lets a predicate such as is_control see a
// multi-byte character whole.
template <typename Pred>
bool any_code_point(std::string_view text, Pred pred) {
  for (std::size_t i = 0; i < text.size();) {
    if (pred(tarn_core::text::next_code_point(text, i))) return true;
  }
  return false;
}

bool is_site_name(std::string_view name) {
  // The wildcard is taken off before the other tests, so "*.example.org" is judged as
  // "example.org", and a bare "*." becomes empty and fails. A star anywhere else fails the
  // character test.
  if (name.starts_with("*.")) name.remove_prefix(2);
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    // ASCII ranges only: the bytes of a multi-byte UTF-8 letter fail here, as do the colon of a
    // port and the slash of a path.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  // front() and back() need a name that is not empty, which the size test above ensures.
  // "-bad.com" and "bad.com." fail here although each of their characters is allowed.
  return name.front() != '-' && name.front() != '.' && name.back() != '-' && name.back() != '.';
}

// Expects text that normalize_value has already trimmed: "/bin/zsh\n" passes the Shell rule only
// because its line end is gone by then, while a tab in the middle still fails.
std::optional<std::string> check_text_rule(TextRule rule, std::string_view text, const std::filesystem::path& home) {
  switch (rule) {
    case TextRule::None:
      return std::nullopt;
    case TextRule::FontFamily:
      if (any_code_point(text, [](char32_t c) { return is_control(c) || c == ';' || c == '{' || c == '}'; })) {
        return "use a comma-separated list of font names, like in CSS";
      }
      return std::nullopt;
    case TextRule::Shell:
      if (any_code_point(text, is_control)) return "must be a single program path or name";
      return std::nullopt;
    case TextRule::WorktreesFolder:
      // The home folder is filled in first, so "~/worktrees" is judged as an absolute path while
      // "relative/path" stays relative and fails. Only the form of the path is tested, not whether
      // the folder exists.
      if (!expand_home(text, home).is_absolute()) return "must be an absolute path, or start with ~";
      return std::nullopt;
    case TextRule::Instructions:
      if (any_code_point(text, [](char32_t c) { return is_control(c) && c != U'\n'; })) {
        return "must be plain text; line breaks are allowed";
      }
      // Counts characters, not bytes: 4000 two-byte letters take 8000 bytes and still pass. The
      // limit stands in both the test and the message, so change the two together.
      if (tarn_core::text::char_count(text) > 4000) return fmt::format("must be at most {} characters", 4000);
      return std::nullopt;
  }
  return std::nullopt;
}

// "usage.warnAt" gives "usage" and "warnAt"; a key without a dot gives itself. Even an empty key
// yields one part, which is what makes parts.back() valid in the callers. The parts are views into
// the given text, so that text must outlive them.
std::vector<std::string_view> split_key(std::string_view dotted) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted.find('.', start);
    parts.push_back(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Returns whether object is empty afterwards, which tells the level above to drop it too. Removing
// "bots.memory.capture" when capture is the only member empties memory, then bots, and both are
// erased on the way back up.
bool remove_at(json::Object& object, const std::vector<std::string_view>& parts, std::size_t depth) {
  if (depth + 1 == parts.size()) {
    object.erase(parts[depth]);
  } else {
    json::Value* child = object.find(parts[depth]);
    // Nothing is removed when the path breaks off, but an enclosing object that was already empty
    // still reports itself as empty and is pruned by the level above.
    if (child == nullptr || !child->is_object()) return object.empty();
    if (remove_at(*child->as_object(), parts, depth + 1)) object.erase(parts[depth]);
  }
  return object.empty();
}

json::Value null_value() { return json::Value(nullptr); }

}  // namespace

const std::array<CheckRow, 39>& check_rows() {
  using K = CheckKind;
  // The array size has to match the number of rows: too small does not compile, and too large
  // leaves a zeroed row with an empty key. A Choice row needs its predicate, because check_value
  // calls it without a null test. Whole-number rows carry no message, as theirs is built from min
  // and max.
  static const std::array<CheckRow, 39> kRows = {{
      {"terminal.fontFamily", K::Text, 0, 0, TextRule::FontFamily, nullptr, kMustBeText},
      {"terminal.shell", K::Text, 0, 0, TextRule::Shell, nullptr, kMustBeText},
      {"terminal.fontSize", K::WholeNumber, 8, 32},
      {"terminal.scrollback", K::WholeNumber, 0, 100000},
      {"terminal.copyOnSelect", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"terminal.ptyDaemon", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"terminal.bell", K::Choice, 0, 0, TextRule::None, is_bell_style, "must be none or visual"},
      {"terminal.macOptionIsMeta", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"terminal.closeOnExit", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"terminal.confirmClose", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"terminal.colorScheme", K::Choice, 0, 0, TextRule::None, is_color_scheme, kColourScheme},
      {"terminal.textColorScheme", K::Choice, 0, 0, TextRule::None, is_color_scheme, kColourScheme},
      {"terminal.sshSpoolMib", K::WholeNumber, 1, 16384},
      {"worktrees.directory", K::Text, 0, 0, TextRule::WorktreesFolder, nullptr, kMustBeText},
      {"agents.launchMode", K::Choice, 0, 0, TextRule::None, is_launch_mode, "must be manual or yolo"},
      {"agents.launchArguments", K::LaunchArguments},
      {"notifications.onDone", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"notifications.onNeedsYou", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"notifications.onUpdate", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"updates.checkAutomatically", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"bots.chatgpt.enabled", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"bots.decider.enabled", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"bots.memory.capture", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"performance.enabled", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"browser.agentAccess", K::Choice, 0, 0, TextRule::None, is_agent_browser_access,
       "must be off, readOnly or full"},
      {"browser.allowedSites", K::SiteList},
      {"browser.memoryLimitMib", K::WholeNumber, 256, 1048576},
      {"usage.visible", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"usage.providers", K::PlanList, 0, 0, TextRule::None, nullptr, "must list plan names such as claude and codex"},
      {"usage.showNames", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"usage.display", K::Choice, 0, 0, TextRule::None, is_usage_display, "must be used or remaining"},
      {"usage.layout", K::Choice, 0, 0, TextRule::None, is_usage_layout, "must be compact or detailed"},
      {"usage.warnAt", K::WholeNumber, 1, 99},
      {"usage.criticalAt", K::WholeNumber, 2, 100},
      {"git.commitMessageAgent", K::Choice, 0, 0, TextRule::None, is_commit_message_agent,
       "must be auto, claude, codex or opencode"},
      {"git.commitMessageStyle", K::Choice, 0, 0, TextRule::None, is_commit_message_style,
       "must be conventional, plain or custom"},
      {"git.commitMessageInstructions", K::Text, 0, 0, TextRule::Instructions, nullptr, kMustBeText},
      {"orchestration.enabled", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
      {"orchestration.releaseFinishedWorkers", K::Flag, 0, 0, TextRule::None, nullptr, kTrueOrFalse},
  }};
  return kRows;
}

// A value of the wrong type passes through unchanged, so that check_value can report it.
json::Value normalize_value(const CheckRow& row, const json::Value& value) {
  switch (row.kind) {
    case CheckKind::Text:
      if (const std::string* text = value.as_string()) {
        std::string_view trimmed = trim_unicode(*text);
        // Blank text becomes null, which check_value accepts: a merge then keeps the default, and
        // a changed record stores the null.
        return trimmed.empty() ? null_value() : json::Value(trimmed);
      }
      return value;
    case CheckKind::PlanList:
      if (const json::Array* list = value.as_array()) {
        json::Array unique;
        for (const json::Value& element : *list) {
          bool seen = false;
          // The first of several equal entries is kept and the order is preserved. Each entry is
          // compared with all those kept so far, so the work grows with the square of the list
          // length.
          for (const json::Value& kept : unique) seen = seen || kept == element;
          if (!seen) unique.push_back(element);
        }
        return json::Value(std::move(unique));
      }
      return value;
    case CheckKind::SiteList:
      if (const json::Array* list = value.as_array()) {
        json::Array tidy;
        for (const json::Value& element : *list) {
          if (const std::string* text = element.as_string()) {
            std::string_view trimmed = trim_unicode(*text);
            if (!trimmed.empty()) tidy.emplace_back(trimmed);
          } else {
            // Entries that are not text stay in the list for check_value to refuse; only blank
            // texts are dropped. Repeated names are not merged, so they count towards the limit on
            // sites.
            tidy.push_back(element);
          }
        }
        return json::Value(std::move(tidy));
      }
      return value;
    default:
      return value;
  }
}

std::optional<std::string> check_value(const CheckRow& row, const json::Value& value,
                                       const std::filesystem::path& home) {
  // Without this early return a null flag or number would fail its type test below, and so would a
  // blank text that was tidied to null.
  if (value.is_null()) return std::nullopt;
  switch (row.kind) {
    case CheckKind::Text: {
      const std::string* text = value.as_string();
      if (text == nullptr) return std::string(row.message);
      return check_text_rule(row.text_rule, *text, home);
    }
    case CheckKind::Flag:
      if (!value.is_bool()) return std::string(row.message);
      return std::nullopt;
    case CheckKind::WholeNumber: {
      // The number can be missing even for an integer, when as_i64 returns nothing; that case gets
      // the same message as one out of range.
      auto number = value.is_integer() ? value.as_i64() : std::nullopt;
      if (!number || *number < 0 || *number < row.min || *number > row.max) {
        return fmt::format("must be a whole number between {} and {}", row.min, row.max);
      }
      return std::nullopt;
    }
    case CheckKind::Choice:
      if (!row.choice(value)) return std::string(row.message);
      return std::nullopt;
    case CheckKind::PlanList: {
      const json::Array* list = value.as_array();
      if (list == nullptr) return std::string(row.message);
      for (const json::Value& element : *list) {
        const std::string* name = element.as_string();
        // is_harness_id is tested first, so name is dereferenced only for an element it accepted;
        // the predicate must therefore accept nothing but text. A known agent such as opencode is
        // still refused, since only claude and codex count as plans here.
        if (!is_harness_id(element) || (*name != "claude" && *name != "codex")) return std::string(row.message);
      }
      return std::nullopt;
    }
    case CheckKind::SiteList: {
      const json::Array* list = value.as_array();
      if (list == nullptr) return "must be a list of site names";
      // This pass must finish before the names are judged, because the second loop dereferences
      // as_string() without a test. It also decides which message wins: ["-bad.com", 5] is
      // reported as a bad list, not as a bad name.
      for (const json::Value& element : *list) {
        if (!element.is_string()) return "must be a list of site names";
      }
      if (list->size() > 50) return fmt::format("must list at most {} sites", 50);
      for (const json::Value& element : *list) {
        if (!is_site_name(*element.as_string())) {
          return fmt::format("{} is not a site name; use names like example.com", *element.as_string());
        }
      }
      return std::nullopt;
    }
    case CheckKind::LaunchArguments:
      // Accepts everything, because the entries are judged one by one with check_launch_argument
      // in the two procedures below.
      return std::nullopt;
  }
  return std::nullopt;
}

// Trims for itself, so outer blanks neither count towards the 500 characters nor break the
// one-line rule: "--a\n" passes and "--a\n--b" does not. Empty text passes too.
std::optional<std::string> check_launch_argument(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  const std::string* text = value.as_string();
  if (text == nullptr) return std::string(kMustBeText);
  std::string_view trimmed = trim_unicode(*text);
  if (any_code_point(trimmed, is_control)) return "must be one line of arguments";
  if (tarn_core::text::char_count(trimmed) > 500) return fmt::format("must be at most {} characters", 500);
  return std::nullopt;
}

std::optional<ConfigIssue> validate_usage_thresholds(const json::Value& tree) {
  const json::Value* warn = value_at(tree, "usage.warnAt");
  const json::Value* critical = value_at(tree, "usage.criticalAt");
  if (warn == nullptr || critical == nullptr || !warn->is_integer() || !critical->is_integer()) return std::nullopt;
  auto w = warn->as_i64();
  auto c = critical->as_i64();
  // A threshold outside its range is left to its own row check, so one mistake is not reported
  // twice. With both in range, 75 and 90 pass while 90 and 90 give the issue. The bounds repeat
  // those of the two rows and must change with them.
  if (!w || !c || *w < 1 || *w > 99 || *c < 2 || *c > 100 || *w < *c) return std::nullopt;
  return ConfigIssue{"usage.thresholds", "getting close must be lower than almost used up"};
}

// The result points into document and is valid only as long as that is. A member that holds JSON
// null gives a pointer to that null, not a null pointer.
const json::Value* value_at(const json::Value& document, std::string_view dotted_key) {
  const json::Value* current = &document;
  for (std::string_view part : split_key(dotted_key)) {
    const json::Object* object = current->as_object();
    if (object == nullptr) return nullptr;
    current = object->find(part);
    if (current == nullptr) return nullptr;
  }
  return current;
}

// An absent optional and a JSON null are different requests: the first removes the key, the second
// stores null under it.
void set_or_remove_at(json::Object& document, std::string_view dotted_key, std::optional<json::Value> value) {
  const std::vector<std::string_view> parts = split_key(dotted_key);
  if (!value) {
    remove_at(document, parts, 0);
    return;
  }
  json::Object* object = &document;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    json::Value* child = object->find(parts[i]);
    if (child == nullptr) {
      object->append(std::string(parts[i]), json::Object());
      // Looked up again because child has to point at the object now stored in the document, not
      // at the temporary that was appended.
      child = object->find(parts[i]);
    } else if (!child->is_object()) {
      *child = json::Object();
    }
    object = child->as_object();
  }
  object->set(std::string(parts.back()), std::move(*value));
}

MergedSettings merge_file_over_defaults(const json::Value& document, const std::filesystem::path& home) {
  MergedSettings result;
  if (!document.is_object()) {
    result.issues.push_back({"", "the top level must be a JSON object"});
    return result;
  }
  // Starting from the complete defaults means that a missing, null or bad member needs no action:
  // skipping its row leaves the default. merged refers into tree, so edits made through it are
  // what the threshold check and read_full_form see.
  json::Value tree = to_full_value(AppConfig{});
  json::Object& merged = *tree.as_object();
  std::set<std::string, std::less<>> reported_prefixes;

  for (const CheckRow& row : check_rows()) {
    const std::vector<std::string_view> parts = split_key(row.key);
    const json::Value* current = &document;
    bool ended = false;
    std::string prefix;
    for (std::size_t i = 0; i + 1 < parts.size() && !ended; ++i) {
      prefix += (i == 0 ? "" : ".") + std::string(parts[i]);
      // The dereference holds because current is always an object: the document was tested at the
      // top, and a child is only taken over when it is one.
      const json::Value* child = current->as_object()->find(parts[i]);
      if (child == nullptr) {
        ended = true;
      } else if (!child->is_object()) {
        // A bad section is met again by every row below it, so the set keeps the report to one:
        // "usage": 5 stops seven rows and gives a single issue.
        if (reported_prefixes.insert(prefix).second) result.issues.push_back({prefix, "must be an object"});
        ended = true;
      } else {
        current = child;
      }
    }
    if (ended) continue;
    const json::Value* value = current->as_object()->find(parts.back());
    if (value == nullptr || value->is_null()) continue;

    if (row.kind == CheckKind::LaunchArguments) {
      const json::Object* entries = value->as_object();
      if (entries == nullptr) {
        result.issues.push_back({std::string(row.key), "must be an object, with an agent name for each entry"});
        continue;
      }
      // These dereferences rely on the full form of the defaults holding agents.launchArguments as
      // an object even when no agent has arguments.
      json::Object& target = *merged.find("agents")->as_object()->find("launchArguments")->as_object();
      for (const auto& [name, entry] : *entries) {
        // "Claude" is stored under claude, the spelling that the lookup returns, while an issue
        // keeps the spelling of the file. An unknown name is skipped without an issue.
        auto kind = harness_name_ignoring_case(name);
        if (!kind) continue;
        if (auto message = check_launch_argument(entry)) {
          result.issues.push_back({std::string(row.key) + "." + name, std::move(*message)});
          continue;
        }
        if (const std::string* text = entry.as_string()) target.set(std::string(*kind), json::Value(trim_unicode(*text)));
      }
      continue;
    }
    json::Value normalized = normalize_value(row, *value);
    if (auto message = check_value(row, normalized, home)) {
      result.issues.push_back({std::string(row.key), std::move(*message)});
      continue;
    }
    if (!normalized.is_null()) set_or_remove_at(merged, row.key, std::move(normalized));
  }

  // Has to wait for all rows, since a file may set one threshold and leave the other at its
  // default: warnAt 95 alone meets criticalAt 90 and fails. Both are then reset, even if one was
  // fine, so that the pair is in order again.
  if (auto issue = validate_usage_thresholds(tree)) {
    set_or_remove_at(merged, "usage.warnAt", json::Value(75));
    set_or_remove_at(merged, "usage.criticalAt", json::Value(90));
    result.issues.push_back(std::move(*issue));
  }
  auto record = read_full_form(tree);
  // A tree that cannot be read costs all merged values, not just one; the issues found so far are
  // still returned.
  if (!record) {
    result.config = AppConfig{};
    result.issues.push_back({"", "could not read the config: " + record.error().message});
    return result;
  }
  result.config = std::move(*record);
  return result;
}

// Unlike the merge, this stores the tidied value even when its check fails, so the tree alone does
// not tell whether the record is acceptable; the issues do.
CheckedRecord check_changed_record(const AppConfig& config, const std::filesystem::path& home) {
  CheckedRecord result{to_full_value(config), {}};
  json::Object& tree = *result.tree.as_object();
  for (const CheckRow& row : check_rows()) {
    if (row.kind == CheckKind::LaunchArguments) continue;
    const json::Value* value = value_at(result.tree, row.key);
    if (value == nullptr) continue;
    json::Value normalized = normalize_value(row, *value);
    // The check has to run before the next call, which moves normalized away and changes the tree
    // that value points into.
    auto message = check_value(row, normalized, home);
    set_or_remove_at(tree, row.key, std::move(normalized));
    if (message) result.issues.push_back({std::string(row.key), std::move(*message)});
  }
  if (json::Value* agents = tree.find("agents"); agents != nullptr && agents->is_object()) {
    // Handled after the rows, so these issues follow the row issues, whereas the merge reports
    // them at the row's place in the table.
    if (json::Value* entries = agents->as_object()->find("launchArguments"); entries && entries->is_object()) {
      for (auto& [name, entry] : *entries->as_object()) {
        if (const std::string* text = entry.as_string()) entry = json::Value(trim_unicode(*text));
        if (auto message = check_launch_argument(entry)) {
          result.issues.push_back({"agents.launchArguments." + name, std::move(*message)});
        }
      }
    }
  }
  if (auto issue = validate_usage_thresholds(result.tree)) result.issues.push_back(std::move(*issue));
  return result;
}

}  // namespace tarn::config
