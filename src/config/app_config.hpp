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

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::config {

// Enumerations owned by neighbouring subsystems; kept here until their owners
// define them, with the spellings this record reads and writes.
enum class HarnessId { Claude, Codex, Opencode, Omp };
enum class AgentBrowserAccess { Off, ReadOnly, Full };
enum class CommitMessageAgent { Auto, Claude, Codex, Opencode };
enum class CommitMessageStyle { Conventional, Plain, Custom };

enum class ColorScheme {
  Default, Light, SolarizedDark, SolarizedLight, Dracula, Nord, CatppuccinLatte, CatppuccinFrappe,
  CatppuccinMacchiato, CatppuccinMocha, GruvboxDark, OneDark, TokyoNight, Monokai,
};
enum class BellStyle { None, Visual };
enum class LaunchMode { Manual, Yolo };
enum class UsageDisplay { Used, Remaining };
enum class UsageLayout { Compact, Detailed };

struct TerminalConfig {
  std::optional<std::string> font_family;
  std::uint8_t font_size = 13;
  std::optional<std::string> shell;
  std::uint32_t scrollback = 5000;
  bool copy_on_select = false;
  bool pty_daemon = false;
  BellStyle bell = BellStyle::Visual;
  bool mac_option_is_meta = false;
  bool close_on_exit = false;
  bool confirm_close = false;
  ColorScheme color_scheme = ColorScheme::Default;
  std::optional<ColorScheme> text_color_scheme;
};

struct WorktreesConfig {
  std::optional<std::string> directory;
};

/// Per-agent launch arguments: an agent is present exactly when its
/// arguments are on; written in agent order.
struct LaunchArguments {
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  std::optional<std::string> opencode;
  std::optional<std::string> omp;
};

struct AgentsConfig {
  LaunchMode launch_mode = LaunchMode::Manual;
  LaunchArguments launch_arguments;
};

struct GitConfig {
  CommitMessageAgent commit_message_agent = CommitMessageAgent::Auto;
  CommitMessageStyle commit_message_style = CommitMessageStyle::Conventional;
  std::optional<std::string> commit_message_instructions;
};

struct OrchestrationConfig {
  bool enabled = false;
  bool release_finished_workers = false;
};

struct NotificationsConfig {
  bool on_done = true;
  bool on_needs_you = true;
  bool on_update = true;
};

struct BrowserConfig {
  AgentBrowserAccess agent_access = AgentBrowserAccess::Full;
  std::vector<std::string> allowed_sites;
};

struct UsageConfig {
  bool visible = true;
  std::vector<HarnessId> providers = {HarnessId::Claude, HarnessId::Codex};
  bool show_names = true;
  UsageDisplay display = UsageDisplay::Used;
  UsageLayout layout = UsageLayout::Compact;
  std::uint8_t warn_at = 75;
  std::uint8_t critical_at = 90;
};

struct UpdatesConfig {
  bool check_automatically = true;
};

struct ChatGptBotsConfig {
  bool enabled = false;
};
struct DeciderBotsConfig {
  bool enabled = false;
};
struct MemoryBotsConfig {
  bool capture = true;
};

struct BotsConfig {
  ChatGptBotsConfig chatgpt;
  DeciderBotsConfig decider;
  MemoryBotsConfig memory;
};

struct PerformanceConfig {
  bool enabled = false;
};

/// The effective settings; a default-constructed record holds every default.
struct AppConfig {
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
  std::string key;
  std::string message;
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
bool is_bell_style(const tarn_core::json::Value& value);
bool is_launch_mode(const tarn_core::json::Value& value);
bool is_usage_display(const tarn_core::json::Value& value);
bool is_usage_layout(const tarn_core::json::Value& value);
bool is_agent_browser_access(const tarn_core::json::Value& value);
bool is_commit_message_agent(const tarn_core::json::Value& value);
bool is_commit_message_style(const tarn_core::json::Value& value);
bool is_harness_id(const tarn_core::json::Value& value);

/// The canonical agent kind of `name` compared ignoring ASCII case.
std::optional<std::string_view> harness_name_ignoring_case(std::string_view name);

/// "~" alone becomes `home`; "~/x" or "~\x" becomes `home`/x; anything else
/// is taken as written.
std::filesystem::path expand_home(std::string_view text, const std::filesystem::path& home);

}  // namespace tarn::config

// JSON forms: camelCase keys and spellings in both directions.
template <>
struct tarn_core::json::Mapping<tarn::config::HarnessId> {
  static constexpr std::string_view name = "HarnessId";
  static constexpr auto names = enum_names<tarn::config::HarnessId>({{tarn::config::HarnessId::Claude, "claude"}, {tarn::config::HarnessId::Codex, "codex"}, {tarn::config::HarnessId::Opencode, "opencode"}, {tarn::config::HarnessId::Omp, "omp"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::AgentBrowserAccess> {
  static constexpr std::string_view name = "AgentBrowserAccess";
  static constexpr auto names = enum_names<tarn::config::AgentBrowserAccess>({{tarn::config::AgentBrowserAccess::Off, "off"}, {tarn::config::AgentBrowserAccess::ReadOnly, "readOnly"}, {tarn::config::AgentBrowserAccess::Full, "full"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::CommitMessageAgent> {
  static constexpr std::string_view name = "CommitMessageAgent";
  static constexpr auto names = enum_names<tarn::config::CommitMessageAgent>({{tarn::config::CommitMessageAgent::Auto, "auto"}, {tarn::config::CommitMessageAgent::Claude, "claude"}, {tarn::config::CommitMessageAgent::Codex, "codex"}, {tarn::config::CommitMessageAgent::Opencode, "opencode"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::CommitMessageStyle> {
  static constexpr std::string_view name = "CommitMessageStyle";
  static constexpr auto names = enum_names<tarn::config::CommitMessageStyle>({{tarn::config::CommitMessageStyle::Conventional, "conventional"}, {tarn::config::CommitMessageStyle::Plain, "plain"}, {tarn::config::CommitMessageStyle::Custom, "custom"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::ColorScheme> {
  static constexpr std::string_view name = "ColorScheme";
  static constexpr auto names = enum_names<tarn::config::ColorScheme>({{tarn::config::ColorScheme::Default, "default"}, {tarn::config::ColorScheme::Light, "light"}, {tarn::config::ColorScheme::SolarizedDark, "solarizedDark"}, {tarn::config::ColorScheme::SolarizedLight, "solarizedLight"}, {tarn::config::ColorScheme::Dracula, "dracula"}, {tarn::config::ColorScheme::Nord, "nord"}, {tarn::config::ColorScheme::CatppuccinLatte, "catppuccinLatte"}, {tarn::config::ColorScheme::CatppuccinFrappe, "catppuccinFrappe"}, {tarn::config::ColorScheme::CatppuccinMacchiato, "catppuccinMacchiato"}, {tarn::config::ColorScheme::CatppuccinMocha, "catppuccinMocha"}, {tarn::config::ColorScheme::GruvboxDark, "gruvboxDark"}, {tarn::config::ColorScheme::OneDark, "oneDark"}, {tarn::config::ColorScheme::TokyoNight, "tokyoNight"}, {tarn::config::ColorScheme::Monokai, "monokai"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::BellStyle> {
  static constexpr std::string_view name = "BellStyle";
  static constexpr auto names = enum_names<tarn::config::BellStyle>({{tarn::config::BellStyle::None, "none"}, {tarn::config::BellStyle::Visual, "visual"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::LaunchMode> {
  static constexpr std::string_view name = "LaunchMode";
  static constexpr auto names = enum_names<tarn::config::LaunchMode>({{tarn::config::LaunchMode::Manual, "manual"}, {tarn::config::LaunchMode::Yolo, "yolo"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::UsageDisplay> {
  static constexpr std::string_view name = "UsageDisplay";
  static constexpr auto names = enum_names<tarn::config::UsageDisplay>({{tarn::config::UsageDisplay::Used, "used"}, {tarn::config::UsageDisplay::Remaining, "remaining"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::UsageLayout> {
  static constexpr std::string_view name = "UsageLayout";
  static constexpr auto names = enum_names<tarn::config::UsageLayout>({{tarn::config::UsageLayout::Compact, "compact"}, {tarn::config::UsageLayout::Detailed, "detailed"}});
};
template <>
struct tarn_core::json::Mapping<tarn::config::TerminalConfig> {
  static constexpr std::string_view name = "TerminalConfig";
  static constexpr auto fields = std::tuple{
      field("fontFamily", &tarn::config::TerminalConfig::font_family),
      field("fontSize", &tarn::config::TerminalConfig::font_size),
      field("shell", &tarn::config::TerminalConfig::shell),
      field("scrollback", &tarn::config::TerminalConfig::scrollback),
      field("copyOnSelect", &tarn::config::TerminalConfig::copy_on_select),
      field("ptyDaemon", &tarn::config::TerminalConfig::pty_daemon),
      field("bell", &tarn::config::TerminalConfig::bell),
      field("macOptionIsMeta", &tarn::config::TerminalConfig::mac_option_is_meta),
      field("closeOnExit", &tarn::config::TerminalConfig::close_on_exit),
      field("confirmClose", &tarn::config::TerminalConfig::confirm_close),
      field("colorScheme", &tarn::config::TerminalConfig::color_scheme),
      field("textColorScheme", &tarn::config::TerminalConfig::text_color_scheme),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::WorktreesConfig> {
  static constexpr std::string_view name = "WorktreesConfig";
  static constexpr auto fields = std::tuple{
      field("directory", &tarn::config::WorktreesConfig::directory),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::LaunchArguments> {
  static constexpr std::string_view name = "LaunchArguments";
  static constexpr auto fields = std::tuple{
      field("claude", &tarn::config::LaunchArguments::claude).omit_empty(),
      field("codex", &tarn::config::LaunchArguments::codex).omit_empty(),
      field("opencode", &tarn::config::LaunchArguments::opencode).omit_empty(),
      field("omp", &tarn::config::LaunchArguments::omp).omit_empty(),
  };
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::config::AgentsConfig> {
  static constexpr std::string_view name = "AgentsConfig";
  static constexpr auto fields = std::tuple{
      field("launchMode", &tarn::config::AgentsConfig::launch_mode),
      field("launchArguments", &tarn::config::AgentsConfig::launch_arguments),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::GitConfig> {
  static constexpr std::string_view name = "GitConfig";
  static constexpr auto fields = std::tuple{
      field("commitMessageAgent", &tarn::config::GitConfig::commit_message_agent),
      field("commitMessageStyle", &tarn::config::GitConfig::commit_message_style),
      field("commitMessageInstructions", &tarn::config::GitConfig::commit_message_instructions),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::OrchestrationConfig> {
  static constexpr std::string_view name = "OrchestrationConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::OrchestrationConfig::enabled),
      field("releaseFinishedWorkers", &tarn::config::OrchestrationConfig::release_finished_workers),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::NotificationsConfig> {
  static constexpr std::string_view name = "NotificationsConfig";
  static constexpr auto fields = std::tuple{
      field("onDone", &tarn::config::NotificationsConfig::on_done),
      field("onNeedsYou", &tarn::config::NotificationsConfig::on_needs_you),
      field("onUpdate", &tarn::config::NotificationsConfig::on_update),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::BrowserConfig> {
  static constexpr std::string_view name = "BrowserConfig";
  static constexpr auto fields = std::tuple{
      field("agentAccess", &tarn::config::BrowserConfig::agent_access),
      field("allowedSites", &tarn::config::BrowserConfig::allowed_sites),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::UsageConfig> {
  static constexpr std::string_view name = "UsageConfig";
  static constexpr auto fields = std::tuple{
      field("visible", &tarn::config::UsageConfig::visible),
      field("providers", &tarn::config::UsageConfig::providers),
      field("showNames", &tarn::config::UsageConfig::show_names),
      field("display", &tarn::config::UsageConfig::display),
      field("layout", &tarn::config::UsageConfig::layout),
      field("warnAt", &tarn::config::UsageConfig::warn_at),
      field("criticalAt", &tarn::config::UsageConfig::critical_at),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::UpdatesConfig> {
  static constexpr std::string_view name = "UpdatesConfig";
  static constexpr auto fields = std::tuple{
      field("checkAutomatically", &tarn::config::UpdatesConfig::check_automatically),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::ChatGptBotsConfig> {
  static constexpr std::string_view name = "ChatGptBotsConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::ChatGptBotsConfig::enabled),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::DeciderBotsConfig> {
  static constexpr std::string_view name = "DeciderBotsConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::DeciderBotsConfig::enabled),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::MemoryBotsConfig> {
  static constexpr std::string_view name = "MemoryBotsConfig";
  static constexpr auto fields = std::tuple{
      field("capture", &tarn::config::MemoryBotsConfig::capture),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::BotsConfig> {
  static constexpr std::string_view name = "BotsConfig";
  static constexpr auto fields = std::tuple{
      field("chatgpt", &tarn::config::BotsConfig::chatgpt),
      field("decider", &tarn::config::BotsConfig::decider),
      field("memory", &tarn::config::BotsConfig::memory),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::PerformanceConfig> {
  static constexpr std::string_view name = "PerformanceConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &tarn::config::PerformanceConfig::enabled),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::AppConfig> {
  static constexpr std::string_view name = "AppConfig";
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
  static constexpr auto fields = std::tuple{
      field("key", &tarn::config::ConfigIssue::key),
      field("message", &tarn::config::ConfigIssue::message),
  };
};
