/*
 * Asks the command-line program for its sign-in state and its models, and turns what it prints
 * into a catalogue for display. Control runs from claude_model_catalog through
 * probe_claude_models, which starts the program twice with one reused command, to
 * parse_claude_models, which searches the second run's output for the reply. Each entry of that
 * reply passes through model_option, which drops it or cleans its texts. A failure travels back as
 * a ClaudeProbeError and becomes a state and a sentence only at the end.
 */
#include "bots/engines/claude/claude_models.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "bots/model/mcp_sign_in_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/process.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::claude {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace process = tarn_core::process;
namespace text = tarn_core::text;

namespace {

// The same id is written out inside kInitialize, and the parser accepts only replies that carry
// it. Change both together, or no reply matches and each probe ends as NoCatalog.
constexpr std::string_view kRequestId = "tarn-models";
constexpr std::string_view kInitialize =
    R"({"type":"control_request","request_id":"tarn-models","request":{"subtype":"initialize","hooks":null}})";

// Null stands for a null input, a value that is not an object or a missing key, so lookups can be
// nested without a check at each level. The result points into the parsed value and must not
// outlive it.
const json::Value* probe_member(const json::Value* value, std::string_view key) {
  const auto* object = value ? value->as_object() : nullptr;
  return object ? object->find(key) : nullptr;
}

const std::string* probe_text(const json::Value* value, std::string_view key) {
  const auto* found = probe_member(value, key);
  return found ? found->as_string() : nullptr;
}

// Code points of valid UTF-8; none for bytes that are not.
std::optional<std::vector<char32_t>> utf8_code_points(std::string_view bytes) {
  // The loop has no step of its own: decode_code_point moves `at` past what it read.
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < bytes.size();) {
    auto point = text::decode_code_point(bytes, at);
    if (!point) return std::nullopt;
    points.push_back(*point);
  }
  return points;
}

// A model id: 1 to 256 bytes after trimming, no leading "-", no control
// character and no white space.
std::optional<std::string> model_id(const std::string* raw) {
  if (!raw) return std::nullopt;
  const std::string_view id = text::trim_unicode(*raw);
  // The limit counts bytes, not characters, unlike the one in shown_text. It applies after
  // trimming, so surrounding white space neither counts nor disqualifies an id.
  if (id.empty() || id.size() > 256 || id.front() == '-') return std::nullopt;
  auto points = utf8_code_points(id);
  if (!points) return std::nullopt;
  for (const char32_t c : *points) {
    if (text::is_control(c) || text::is_unicode_space(c)) return std::nullopt;
  }
  return std::string(id);
}

// A shown text: trimmed, at most 512 characters; none when empty or holding
// a control character.
std::optional<std::string> shown_text(const std::string* raw) {
  if (!raw) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*raw);
  auto points = utf8_code_points(trimmed);
  if (trimmed.empty() || !points) return std::nullopt;
  // The whole text is checked before the cut, so a control character past the 512th character
  // still rejects it.
  if (std::any_of(points->begin(), points->end(), [](char32_t c) { return text::is_control(c); })) {
    return std::nullopt;
  }
  return std::string(text::first_chars(trimmed, 512));
}

// Only a bad "value" or a member of the wrong type loses the whole entry. A resolved id or shown
// text that fails its own check is just treated as absent.
std::optional<ModelOption> model_option(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const auto* key : {"value", "resolvedModel", "displayName", "description"}) {
    const auto* found = probe_member(&entry, key);
    // A missing member is fine here, but one that is present must be a string, so an explicit JSON
    // null drops the entry too.
    if (found && !found->is_string()) return std::nullopt;
  }
  auto id = model_id(probe_text(&entry, "value"));
  if (!id || *id == "default") return std::nullopt;
  auto resolved = model_id(probe_text(&entry, "resolvedModel"));
  // A resolved id equal to the id tells the reader nothing new, so it is kept out of the
  // description.
  if (resolved == id) resolved.reset();
  auto description = shown_text(probe_text(&entry, "description"));
  if (resolved && !description) {
    description = resolved;
  } else if (resolved && description->find(*resolved) == std::string::npos) {
    // The resolved id goes in front unless the description already names it: "Fast" with
    // claude-sonnet-9 becomes "claude-sonnet-9 · Fast", while "Uses claude-haiku-9" with
    // claude-haiku-9 stays as it is.
    description = *resolved + " · " + *description;
  }
  auto name = shown_text(probe_text(&entry, "displayName"));
  return ModelOption{*id, name ? std::move(*name) : *id, std::move(description)};
}

// Serves both runs, so a time-out in either the sign-in check or the model request becomes
// NoAnswer.
ClaudeProbeError start_failure(const process::Error& error) {
  switch (error.kind) {
    case process::ErrorKind::NotFound:
      return ClaudeProbeError::NotInstalled;
    case process::ErrorKind::TimedOut:
      return ClaudeProbeError::NoAnswer;
    case process::ErrorKind::Io:
      break;
  }
  return ClaudeProbeError::NotStarted;
}

// A temporary folder removed when dropped.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarn-claude-models-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so `pattern` holds the real name afterwards.
    // On failure path_ stays empty, which is how the caller learns of it.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload taking an error code is used so that a failed removal does not throw out of the
    // destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string_view probe_error_text(ClaudeProbeError error) {
  switch (error) {
    case ClaudeProbeError::NotInstalled:
      return "Install or update the native Claude Code CLI and put it on the app's PATH.";
    case ClaudeProbeError::SignedOut:
      return "Sign in to Claude Code to load its model catalog.";
    case ClaudeProbeError::NoCatalog:
      return "Claude Code did not provide a model catalog. Update the CLI or try again.";
    case ClaudeProbeError::NoAnswer:
      return "Claude Code did not respond in time.";
    case ClaudeProbeError::NotStarted:
      return "Claude Code could not be started for model discovery.";
  }
  // Reached only by a value outside the enumerators.
  return "Claude Code could not be started for model discovery.";
}

std::expected<std::vector<ModelOption>, ClaudeProbeError> parse_claude_models(std::string_view output) {
  // `<=` gives empty output, or the empty piece after a last line feed, one harmless pass: it
  // fails to parse and is skipped. Since `start` becomes end + 1, the pass that reaches the end of
  // the output is the last.
  for (std::size_t start = 0; start <= output.size();) {
    const auto end = std::min(output.find('\n', start), output.size());
    auto line = json::parse(output.substr(start, end - start));
    start = end + 1;
    if (!line) continue;
    const auto* type = probe_text(&*line, "type");
    const auto* response = probe_member(&*line, "response");
    const auto* request_id = probe_text(response, "request_id");
    if (!type || *type != "control_response" || !request_id || *request_id != kRequestId) continue;
    const auto* subtype = probe_text(response, "subtype");
    const auto* models = probe_member(probe_member(response, "response"), "models");
    // A matching reply settles the result even when it is unusable; later lines are not tried.
    if (!subtype || *subtype != "success" || !models || !models->is_array()) {
      return std::unexpected(ClaudeProbeError::NoCatalog);
    }
    std::vector<ModelOption> options;
    for (const auto& entry : *models->as_array()) {
      auto option = model_option(entry);
      if (!option) continue;
      // Ids are compared after trimming, and the first entry with an id wins, so the program's
      // order is kept.
      const bool seen = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.id == option->id; });
      if (!seen) options.push_back(std::move(*option));
    }
    return options;
  }
  return std::unexpected(ClaudeProbeError::NoCatalog);
}

std::expected<std::vector<ModelOption>, ClaudeProbeError> probe_claude_models(std::string_view program,
                                                                              ProbeLimits limits) {
  // Lives until the function returns, so the working folder exists during both runs and goes on
  // each way out.
  TempFolder folder;
  if (folder.path().empty()) return std::unexpected(ClaudeProbeError::NotStarted);
  process::Command command;
  command.program = std::string(program);
  command.cwd = folder.path();
  // A probe started from inside a Claude Code session must not count as one.
  command.env.unset = {"CLAUDECODE"};

  command.args = {"--setting-sources", "", "auth", "status"};
  command.time_limit = limits.auth;
  auto auth = process::run(command);
  if (!auth) return std::unexpected(start_failure(auth.error()));
  auto status = json::from_json<AuthStatus>(text::trim(auth->stdout_bytes));
  if (!status) return std::unexpected(ClaudeProbeError::NoCatalog);
  // Tested before the exit status, so a readable report of being signed out gives SignedOut even
  // if the program also exits with a failure.
  if (!status->loggedIn) return std::unexpected(ClaudeProbeError::SignedOut);
  if (!auth->success()) return std::unexpected(ClaudeProbeError::NoCatalog);

  // Program, working folder and environment carry over from the first run; only arguments, input
  // and time limit are replaced.
  command.args = {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--tools", "",
                  "--setting-sources", "", "--settings", R"({"disableAllHooks":true,"disableBundledSkills":true})",
                  "--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})", "--disable-slash-commands",
                  "--no-session-persistence", "--no-chrome"};
  // The line feed ends the request, as the stream-json input is read line by line.
  command.stdin_bytes = std::string(kInitialize) + "\n";
  command.time_limit = limits.models;
  auto models = process::run(command);
  if (!models) return std::unexpected(start_failure(models.error()));
  if (!models->success()) return std::unexpected(ClaudeProbeError::NoCatalog);
  return parse_claude_models(models->stdout_bytes);
}

BotModelCatalog claude_model_catalog(std::string_view program, ProbeLimits limits) {
  auto models = probe_claude_models(program, limits);
  if (models) return BotModelCatalog{std::move(*models), ModelCatalogState::Ready, std::nullopt};
  // Only SignedOut has a state of its own; the other four errors share Unavailable and differ by
  // their sentence.
  const auto state =
      models.error() == ClaudeProbeError::SignedOut ? ModelCatalogState::SignedOut : ModelCatalogState::Unavailable;
  return BotModelCatalog{{}, state, std::string(probe_error_text(models.error()))};
}

}  // namespace tarn::bots::claude
