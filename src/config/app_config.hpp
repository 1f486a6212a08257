/*
 * Holds the settings as plain structs, whose member initialisers are the defaults, beside JSON
 * tables that tie members to keys and the enumerators declared here to spellings. Reading and
 * writing the full form both go through those tables, so a new member needs its initialiser and
 * its table entry together; without the entry it is neither read nor written. The `is_` checks try
 * a single value against one enumeration, without a whole record. The structs themselves check
 * nothing: ranges narrower than the integer type, and relations between members, are not enforced
 * here.
 */
#pragma once
// The effective settings record: eleven sections with their defaults, the
// closed enumerations they use, the issue record, and the record's full JSON
// form (every member written, null for an unset optional member).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/changes/draft_preferences.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::config {

using tarn_core::agents::HarnessId;

// Enumerations owned by neighbouring subsystems; kept here until their owners
// define them, with the spellings this record reads and writes.
enum class AgentBrowserAccess { Off, ReadOnly, Full };
using tarn_core::changes::CommitMessageAgent;
using tarn_core::changes::CommitMessageStyle;

// The JSON spelling comes from the table further down, not from the enumerator's name, so a new
// theme needs an entry there as well. `Default` is a theme of its own and differs from an unset
// optional.
enum class ColorScheme {
  Default, Light, SolarizedDark, SolarizedLight, Dracula, Nord, CatppuccinLatte, CatppuccinFrappe,
  CatppuccinMacchiato, CatppuccinMocha, GruvboxDark, OneDark, TokyoNight, Monokai,
};
// `None` is a choice the user makes, not a missing value; a fresh record shows the bell.
enum class BellStyle { None, Visual };
// One mode covers all agents, whereas the arguments in `LaunchArguments` are set for each agent.
enum class LaunchMode { Manual, Yolo };
// Changes only how a share reads. The warning thresholds are stated in share used, so a plan 80
// per cent used reads as 20 under `Remaining` and is still past a `warn_at` of 75.
enum class UsageDisplay { Used, Remaining };
// Independent of `UsageDisplay`: either layout can go with either reading of the share.
enum class UsageLayout { Compact, Detailed };

// An unset optional here means that something outside the record supplies the value, such as the
// login shell; the record does not fill it in, so code that uses it must handle the empty case.
struct TerminalConfig {
  std::optional<std::string> font_family;
  // The type admits 0 to 255 and the full form's reader refuses only what does not fit that width,
  // so a sensible text size has to be ensured elsewhere.
  std::uint8_t font_size = 13;
  std::optional<std::string> shell;
  // Counted in lines, not bytes, so the memory it costs depends on how wide the lines are.
  std::uint32_t scrollback = 5000;
  bool copy_on_select = false;
  // Concerns new terminals only; switching it does not move one that is already running.
  bool pty_daemon = false;
  BellStyle bell = BellStyle::Visual;
  bool mac_option_is_meta = false;
  bool close_on_exit = false;
  bool confirm_close = false;
  ColorScheme color_scheme = ColorScheme::Default;
  // Unset follows `color_scheme`, while a set `Default` picks that theme's own palette. With Nord
  // as the theme, unset gives Nord text and `Default` gives the default text on Nord's background.
  std::optional<ColorScheme> text_color_scheme;
  // Kept in MiB, so widen before converting to bytes: 64 is 67108864, but 4096 is already 2^32 and
  // no longer fits in 32 bits.
  std::uint32_t ssh_spool_mib = 64;
};

struct WorktreesConfig {
  // The text as the user wrote it, a leading "~" included; it is not yet a path that can be
  // opened.
  std::optional<std::string> directory;
};

/// Per-agent launch arguments: an agent is present exactly when its
/// arguments are on; written in agent order.
struct LaunchArguments {
  // Test these members with `has_value`, not for empty text: an empty string is an agent whose
  // arguments are on but blank, and treating it as unset would switch them off. A further agent
  // needs a member here and a field in the table.
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  std::optional<std::string> opencode;
  std::optional<std::string> omp;
};

struct AgentsConfig {
  // `Manual` is the default, so permission prompts are skipped only after an explicit choice.
  LaunchMode launch_mode = LaunchMode::Manual;
  // Default-constructed with no agent set, which is written as an empty object.
  LaunchArguments launch_arguments;
};

struct GitConfig {
  // `Auto` names no program; which one it stands for depends on what is installed when a message
  // is drafted.
  CommitMessageAgent commit_message_agent = CommitMessageAgent::Auto;
  CommitMessageStyle commit_message_style = CommitMessageStyle::Conventional;
  // Not tied to the style: the text can be present while another style is chosen, and then it is
  // simply not used. That lets a user switch styles without losing it.
  std::optional<std::string> commit_message_instructions;
};

// The two switches are separate members, so the second keeps its value while orchestration is off.
struct OrchestrationConfig {
  bool enabled = false;
  bool release_finished_workers = false;
};

// Each event has its own switch and there is no master switch; turning notifications off
// altogether means clearing all three.
struct NotificationsConfig {
  bool on_done = true;
  bool on_needs_you = true;
  bool on_update = true;
};

/// A quarter of this computer's memory in MiB, rounded down to 256 MiB and
/// never below 1024: the default ceiling of the browser's pages.
std::uint32_t default_browser_memory_mib();

struct BrowserConfig {
  AgentBrowserAccess agent_access = AgentBrowserAccess::Full;
  // Emptying the list widens access, because no entries means any site. Keeping agents out of the
  // browser is the job of `agent_access`, not of this list.
  std::vector<std::string> allowed_sites;
  // Calls a function, so the default differs between computers: one reporting 16384 MiB gets 4096,
  // one reporting 3000 MiB gets the floor of 1024. Tests should not expect a fixed number.
  std::uint32_t memory_limit_mib = default_browser_memory_mib();
};

struct UsageConfig {
  bool visible = true;
  // The order is part of the setting, since plans show in the order listed. The type allows an
  // empty list and repeated entries, so code that walks it must cope with both.
  std::vector<HarnessId> providers = {HarnessId::Claude, HarnessId::Codex};
  bool show_names = true;
  UsageDisplay display = UsageDisplay::Used;
  UsageLayout layout = UsageLayout::Compact;
  // With the defaults, a plan at 80 per cent used warns and one at 95 shows as nearly out. Nothing
  // here keeps this value below `critical_at`, or either of them within 100.
  std::uint8_t warn_at = 75;
  std::uint8_t critical_at = 90;
};

struct UpdatesConfig {
  // Governs the automatic checks only; a check by hand does not depend on it.
  bool check_automatically = true;
};

// A section of its own for one switch, so its key has three parts: `bots.chatgpt.enabled`.
// Flattening it would change the JSON shape.
struct ChatGptBotsConfig {
  bool enabled = false;
};
// Holds the switch alone; the key the feature also needs is not part of the settings, so true here
// does not prove that it can run.
struct DeciderBotsConfig {
  bool enabled = false;
};
// Unlike the two sections above, this one starts on, and its member is called `capture` rather
// than `enabled`.
struct MemoryBotsConfig {
  bool capture = true;
};

// Groups sections one level deeper than the rest of the record, so code that walks sections must
// not assume that each member is a plain value.
struct BotsConfig {
  ChatGptBotsConfig chatgpt;
  DeciderBotsConfig decider;
  MemoryBotsConfig memory;
};

// Decides whether the recorder is offered in the footer; it does not say that a recording is
// running.
struct PerformanceConfig {
  bool enabled = false;
};

/// The effective settings; a default-constructed record holds every default.
struct AppConfig {
  // Members are listed in the same order as in the table below, but the table alone sets the order
  // in which sections are written.
  TerminalConfig terminal;
  WorktreesConfig worktrees;
  AgentsConfig agents;
  GitConfig git;
  OrchestrationConfig orchestration;
  NotificationsConfig notifications;
  BrowserConfig browser;
  UsageConfig usage;
  UpdatesConfig updates;
  BotsConfig bots;
  PerformanceConfig performance;
};

/// One thing wrong with the settings: a dotted key (or empty) and a message.
struct ConfigIssue {
  // A problem with one member names it by section and key, as in `terminal.fontSize`; the empty
  // key is for a problem that belongs to no single member.
  std::string key;
  std::string message;
  // Compares key and message, so two lists of issues can be compared whole to see whether anything
  // changed.
  friend bool operator==(const ConfigIssue&, const ConfigIssue&) = default;
};

/// The record in full form as a value tree (every member, in table order).
tarn_core::json::Value to_full_value(const AppConfig& config);
/// The record in full form as compact JSON text.
std::string to_full_json(const AppConfig& config);
/// Reads the full form; fails on a missing section or member, a wrong type,
/// an integer outside its width or an unknown spelling, naming the key.
std::expected<AppConfig, tarn_core::json::Error> read_full_form(const tarn_core::json::Value& value);

/// Whether `value` reads as one of the enumeration's spellings.
bool is_color_scheme(const tarn_core::json::Value& value);
// "none" and "visual" pass. A number, null or an object gives false rather than an error, as in
// the other checks of this group.
bool is_bell_style(const tarn_core::json::Value& value);
bool is_launch_mode(const tarn_core::json::Value& value);
bool is_usage_display(const tarn_core::json::Value& value);
bool is_usage_layout(const tarn_core::json::Value& value);
// Expects the JSON spelling, so "readOnly" passes where the enumerator's own name, "ReadOnly", is
// not in the table.
bool is_agent_browser_access(const tarn_core::json::Value& value);
// This enumeration and the next come from the core library and have no table in this header, so
// their accepted spellings are changed there.
bool is_commit_message_agent(const tarn_core::json::Value& value);
bool is_commit_message_style(const tarn_core::json::Value& value);
// Takes a JSON value and answers yes or no; `harness_name_ignoring_case` takes bare text and gives
// back the canonical name.
bool is_harness_id(const tarn_core::json::Value& value);

/// The canonical agent kind of `name` compared ignoring ASCII case.
std::optional<std::string_view> harness_name_ignoring_case(std::string_view name);

/// "~" alone becomes `home`; "~/x" or "~\x" becomes `home`/x; anything else
/// is taken as written.
std::filesystem::path expand_home(std::string_view text, const std::filesystem::path& home);

}  // namespace tarn::config

// JSON forms: camelCase keys and spellings in both directions.
template <>
struct tarn_core::json::Mapping<tarn::config::AgentBrowserAccess> {
  static constexpr std::string_view name = "AgentBrowserAccess";
  // Each pair ties an enumerator to the text stored in settings. Changing a text makes files that
  // hold the old one unreadable for this member, while renaming the enumerator has no such effect.
  static constexpr auto names = enum_names<tarn::config::AgentBrowserAccess>({{tarn::config::AgentBrowserAccess::Off, "off"}, {tarn::config::AgentBrowserAccess::ReadOnly, "readOnly"}, {tarn::config::AgentBrowserAccess::Full, "full"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::ColorScheme> {
  static constexpr std::string_view name = "ColorScheme";
  static constexpr std::string_view doc =
      "Themes the terminal can use; `Default` is the look the program has always had; a theme gives the background, and its text palette can also be used for the text.";
  // All fourteen enumerators have a pair here. The table serves both `colorScheme` and
  // `textColorScheme`, so a theme added once is open to both.
  static constexpr auto names = enum_names<tarn::config::ColorScheme>({{tarn::config::ColorScheme::Default, "default"}, {tarn::config::ColorScheme::Light, "light"}, {tarn::config::ColorScheme::SolarizedDark, "solarizedDark"}, {tarn::config::ColorScheme::SolarizedLight, "solarizedLight"}, {tarn::config::ColorScheme::Dracula, "dracula"}, {tarn::config::ColorScheme::Nord, "nord"}, {tarn::config::ColorScheme::CatppuccinLatte, "catppuccinLatte"}, {tarn::config::ColorScheme::CatppuccinFrappe, "catppuccinFrappe"}, {tarn::config::ColorScheme::CatppuccinMacchiato, "catppuccinMacchiato"}, {tarn::config::ColorScheme::CatppuccinMocha, "catppuccinMocha"}, {tarn::config::ColorScheme::GruvboxDark, "gruvboxDark"}, {tarn::config::ColorScheme::OneDark, "oneDark"}, {tarn::config::ColorScheme::TokyoNight, "tokyoNight"}, {tarn::config::ColorScheme::Monokai, "monokai"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::BellStyle> {
  static constexpr std::string_view name = "BellStyle";
  static constexpr std::string_view doc =
      "What a bell from a program does; there is no sound, the terminal engine only reports the bell.";
  // The third text of an entry describes the choice; the second is the JSON spelling.
  static constexpr auto names = enum_names<tarn::config::BellStyle>({{tarn::config::BellStyle::None, "none", "The bell is ignored."}, {tarn::config::BellStyle::Visual, "visual", "The terminal shows it."}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::LaunchMode> {
  static constexpr std::string_view name = "LaunchMode";
  static constexpr std::string_view doc =
      "How every agent starts from a new terminal.";
  // The spellings are lower case, so "Yolo" with a capital is not the listed form.
  static constexpr auto names = enum_names<tarn::config::LaunchMode>({{tarn::config::LaunchMode::Manual, "manual", "Keeps each agent's own permission prompts."}, {tarn::config::LaunchMode::Yolo, "yolo", "Adds each agent's own flag that skips them."}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::UsageDisplay> {
  static constexpr std::string_view name = "UsageDisplay";
  static constexpr std::string_view doc =
      "How the footer shows a plan's share.";
  static constexpr auto names = enum_names<tarn::config::UsageDisplay>({{tarn::config::UsageDisplay::Used, "used", "The percentage used."}, {tarn::config::UsageDisplay::Remaining, "remaining", "What is left."}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::UsageLayout> {
  static constexpr std::string_view name = "UsageLayout";
  static constexpr std::string_view doc =
      "How much of each plan the footer shows.";
  static constexpr auto names = enum_names<tarn::config::UsageLayout>({{tarn::config::UsageLayout::Compact, "compact", "A percentage per plan."}, {tarn::config::UsageLayout::Detailed, "detailed", "Every window with its bar."}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::TerminalConfig> {
  static constexpr std::string_view name = "TerminalConfig";
  static constexpr std::string_view doc =
      "Appearance and behaviour of terminals.";
  // The quoted keys are the stored format and the member pointers are the link to the struct: a
  // member can be renamed freely, but a renamed key no longer matches existing settings. Each key
  // must point at its own member, and two swapped pointers of the same type, such as two of the
  // switches, would still compile.
  static constexpr auto fields = std::tuple{
      field("fontFamily", &tarn::config::TerminalConfig::font_family)
          .doc("Font list tried before the built-in terminal fonts; absent uses the built-in fonts."),
      field("fontSize", &tarn::config::TerminalConfig::font_size)
          .doc("Text size in pixels."),
      field("shell", &tarn::config::TerminalConfig::shell)
          .doc("Program started in new terminals; absent uses the user's login shell."),
      field("scrollback", &tarn::config::TerminalConfig::scrollback)
          .doc("Lines of history kept per terminal."),
      field("copyOnSelect", &tarn::config::TerminalConfig::copy_on_select)
          .doc("Copies a selection to the clipboard as soon as the mouse button is released."),
      field("ptyDaemon", &tarn::config::TerminalConfig::pty_daemon)
          .doc("Runs new terminals in the terminal daemon, which keeps them when the program closes; off, they end with it."),
      field("bell", &tarn::config::TerminalConfig::bell)
          .doc("What a bell from a program does."),
      field("macOptionIsMeta", &tarn::config::TerminalConfig::mac_option_is_meta)
          .doc("On macOS only: the Option key sends Meta, as Emacs and readline shortcuts expect."),
      field("closeOnExit", &tarn::config::TerminalConfig::close_on_exit)
          .doc("Closes the tab when its program exits, instead of keeping the last output."),
      field("confirmClose", &tarn::config::TerminalConfig::confirm_close)
          .doc("Asks before closing a tab whose process is alive, an idle shell included."),
      field("colorScheme", &tarn::config::TerminalConfig::color_scheme)
          .doc("The theme; its background is the terminal's background."),
      field("textColorScheme", &tarn::config::TerminalConfig::text_color_scheme)
          .doc("Theme whose text palette (text colour and the ANSI colours) the text uses; absent uses the palette of `terminal.colorScheme`."),
      field("sshSpoolMib", &tarn::config::TerminalConfig::ssh_spool_mib)
          .doc("Output an SSH host keeps for each new terminal while the desktop is away or behind, in MiB; past it the oldest output is dropped."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::WorktreesConfig> {
  static constexpr std::string_view name = "WorktreesConfig";
  static constexpr std::string_view doc =
      "Where new worktrees go.";
  // Unset is written as null in the full form, not left out.
  static constexpr auto fields = std::tuple{
      field("directory", &tarn::config::WorktreesConfig::directory)
          .doc("Folder that holds new worktrees, grouped by repository; absent puts each new worktree next to its repository. A leading \"~\" means the home folder. Applies to new worktrees only."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::LaunchArguments> {
  static constexpr std::string_view name = "LaunchArguments";
  // These fields differ from the record's other optionals: an agent that is off is left out
  // instead of written as null. With only `claude` set, to an empty text, the object is
  // {"claude":""}.
  static constexpr auto fields = std::tuple{
      field("claude", &tarn::config::LaunchArguments::claude).omit_empty(),
      field("codex", &tarn::config::LaunchArguments::codex).omit_empty(),
      field("opencode", &tarn::config::LaunchArguments::opencode).omit_empty(),
      field("omp", &tarn::config::LaunchArguments::omp).omit_empty(),
  };
  // A misspelt agent key is refused rather than dropped, so the user hears about it instead of
  // finding the arguments without effect.
  static constexpr bool deny_unknown = true;
  // A map keyed by HarnessId: a key outside it is an unknown agent kind.
  static constexpr bool keys_are_variants = true;
};
template <>
struct tarn_core::json::Mapping<tarn::config::AgentsConfig> {
  static constexpr std::string_view name = "AgentsConfig";
  static constexpr std::string_view doc =
      "How agents are started from a new terminal.";
  // The launch arguments are a nested object with its own table, so rules on their keys belong
  // there and not here.
  static constexpr auto fields = std::tuple{
      field("launchMode", &tarn::config::AgentsConfig::launch_mode)
          .doc("How every agent starts from a new terminal."),
      field("launchArguments", &tarn::config::AgentsConfig::launch_arguments)
          .doc("Arguments typed after an agent's command when a terminal starts it. An agent is in the map exactly when its arguments are on; an empty text means on, with no arguments of its own."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::GitConfig> {
  static constexpr std::string_view name = "GitConfig";
  static constexpr std::string_view doc =
      "Which agent writes a commit message and how it should write it.";
  // The first two fields take their spellings from tables in the core library; the third is free
  // text and may be null.
  static constexpr auto fields = std::tuple{
      field("commitMessageAgent", &tarn::config::GitConfig::commit_message_agent)
          .doc("Agent program that drafts commit messages; \"auto\" takes the first one installed among Claude Code, Codex and OpenCode."),
      field("commitMessageStyle", &tarn::config::GitConfig::commit_message_style)
          .doc("How the message is written."),
      field("commitMessageInstructions", &tarn::config::GitConfig::commit_message_instructions)
          .doc("The text used when the style is \"custom\"; absent means no text of its own."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::OrchestrationConfig> {
  static constexpr std::string_view name = "OrchestrationConfig";
  static constexpr std::string_view doc =
      "A coordinator agent starts workers for its tasks; off until the user turns it on.";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::OrchestrationConfig::enabled)
          .doc("Turns orchestration on; while off, every call to the orchestration tools is refused."),
      field("releaseFinishedWorkers", &tarn::config::OrchestrationConfig::release_finished_workers)
          .doc("Closes a worker's terminal once it has reported, so the sidebar keeps only live work."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::NotificationsConfig> {
  static constexpr std::string_view name = "NotificationsConfig";
  static constexpr std::string_view doc =
      "When a system notification is sent, only while the window is not in front.";
  static constexpr auto fields = std::tuple{
      field("onDone", &tarn::config::NotificationsConfig::on_done)
          .doc("An agent finished its work."),
      field("onNeedsYou", &tarn::config::NotificationsConfig::on_needs_you)
          .doc("An agent is waiting for an answer or a permission."),
      field("onUpdate", &tarn::config::NotificationsConfig::on_update)
          .doc("A new version of Tarn is out."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::BrowserConfig> {
  static constexpr std::string_view name = "BrowserConfig";
  static constexpr std::string_view doc =
      "What agents may do in the built-in browser.";
  // The limit is always written as a number, even when it is the computed default, so a full form
  // copied to another computer carries the first one's limit with it.
  static constexpr auto fields = std::tuple{
      field("agentAccess", &tarn::config::BrowserConfig::agent_access)
          .doc("What agents may do in the browser: nothing, read only, or full control."),
      field("allowedSites", &tarn::config::BrowserConfig::allowed_sites)
          .doc("Sites agents may visit, each name covering its subdomains; an empty list means any site."),
      field("memoryLimitMib", &tarn::config::BrowserConfig::memory_limit_mib)
          .doc("The most memory the browser's pages may use together, in MiB; a page that takes them over is stopped. The default is a quarter of this computer's memory."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::UsageConfig> {
  static constexpr std::string_view name = "UsageConfig";
  static constexpr std::string_view doc =
      "Plan limits in the footer: whether they show, which plans, how a share reads, when a bar warns.";
  // Entries of `providers` are read as agent kinds, so an unknown name in the list fails the read
  // of the full form rather than being skipped.
  static constexpr auto fields = std::tuple{
      field("visible", &tarn::config::UsageConfig::visible)
          .doc("Shows the plan limits in the footer; off also stops Tarn from reading the limits at all."),
      field("providers", &tarn::config::UsageConfig::providers)
          .doc("The plans to show, in this order."),
      field("showNames", &tarn::config::UsageConfig::show_names)
          .doc("Whether each plan's name shows beside its mark; off leaves the mark, the bar and the number."),
      field("display", &tarn::config::UsageConfig::display)
          .doc("How a plan's share reads."),
      field("layout", &tarn::config::UsageConfig::layout)
          .doc("How much of each plan the footer shows."),
      field("warnAt", &tarn::config::UsageConfig::warn_at)
          .doc("From this share used (per cent), a bar warns."),
      field("criticalAt", &tarn::config::UsageConfig::critical_at)
          .doc("From this share used (per cent), a bar shows the plan as nearly out."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::UpdatesConfig> {
  static constexpr std::string_view name = "UpdatesConfig";
  static constexpr std::string_view doc =
      "How Tarn looks for new versions of itself.";
  static constexpr auto fields = std::tuple{
      field("checkAutomatically", &tarn::config::UpdatesConfig::check_automatically)
          .doc("Looks for a new version when Tarn starts and every few hours; checking by hand always works."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::ChatGptBotsConfig> {
  static constexpr std::string_view name = "ChatGptBotsConfig";
  static constexpr std::string_view doc =
      "Whether bots may use the ChatGPT plan the user signed in with.";
  // The field carries no text of its own; the record's text and the one on the `chatgpt` field of
  // `BotsConfig` describe it.
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::ChatGptBotsConfig::enabled),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::DeciderBotsConfig> {
  static constexpr std::string_view name = "DeciderBotsConfig";
  static constexpr std::string_view doc =
      "Whether channels ask the Jev decision model who answers a message that names nobody.";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::DeciderBotsConfig::enabled),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::MemoryBotsConfig> {
  static constexpr std::string_view name = "MemoryBotsConfig";
  static constexpr std::string_view doc =
      "Whether a bot's conversations are read now and then for facts worth remembering.";
  static constexpr auto fields = std::tuple{
      field("capture", &tarn::config::MemoryBotsConfig::capture),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::BotsConfig> {
  static constexpr std::string_view name = "BotsConfig";
  static constexpr std::string_view doc =
      "The bots that Tarn runs itself; each provider is switched on here, its login is kept outside this file.";
  // Each entry is an object, never a bare true or false: the default full form has
  // {"chatgpt":{"enabled":false},"decider":{"enabled":false},"memory":{"capture":true}}.
  static constexpr auto fields = std::tuple{
      field("chatgpt", &tarn::config::BotsConfig::chatgpt)
          .doc("Whether bots may use the ChatGPT plan the user signed in with; off until the user turns it on."),
      field("decider", &tarn::config::BotsConfig::decider)
          .doc("Whether channels ask the Jev decision model who answers a message that names nobody; off until the user turns it on and saves a key, which is kept outside this file."),
      field("memory", &tarn::config::BotsConfig::memory)
          .doc("Whether a bot's conversations are read now and then for facts worth remembering; it costs one short call to the bot's agent program per quiet conversation, so it can be turned off."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::PerformanceConfig> {
  static constexpr std::string_view name = "PerformanceConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::PerformanceConfig::enabled)
          .doc("Offers the local performance recorder in the footer; off until the user enables it."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static constexpr std::string_view doc =
      "The effective settings of the desktop program: what `config.json` says, with the default value for every member the file does not set.";
  // These names are the first part of every dotted key. All eleven must be present when the full
  // form is read, so a section added here makes an older full form without it fail instead of
  // taking defaults.
  static constexpr auto fields = std::tuple{
      field("terminal", &tarn::config::AppConfig::terminal),
      field("worktrees", &tarn::config::AppConfig::worktrees),
      field("agents", &tarn::config::AppConfig::agents),
      field("git", &tarn::config::AppConfig::git),
      field("orchestration", &tarn::config::AppConfig::orchestration),
      field("notifications", &tarn::config::AppConfig::notifications),
      field("browser", &tarn::config::AppConfig::browser),
      field("usage", &tarn::config::AppConfig::usage),
      field("updates", &tarn::config::AppConfig::updates),
      field("bots", &tarn::config::AppConfig::bots),
      field("performance", &tarn::config::AppConfig::performance),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::ConfigIssue> {
  static constexpr std::string_view name = "ConfigIssue";
  static constexpr std::string_view doc =
      "One thing wrong with the settings file.";
  // Both members are plain text and are always written, so an issue with no key shows up as an
  // empty string, not as null.
  static constexpr auto fields = std::tuple{
      field("key", &tarn::config::ConfigIssue::key),
      field("message", &tarn::config::ConfigIssue::message)
          .doc("The English sentence that says what is wrong."),
  };
};
