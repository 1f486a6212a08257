/*
 * Works out the values and checks the settings record needs beyond plain data: a memory default
 * taken from the machine, conversion through the JSON tables, spelling tests and home folder
 * expansion.
 */
#include "config/app_config.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace tarn::config {
namespace json = tarn_core::json;

namespace {

template <typename E>
bool reads_as(const json::Value& value) {
  // Only a plain string spelling counts; the record reader's other forms do not.
  return value.is_string() && json::from_value<E>(value).has_value();
}

}  // namespace

std::uint32_t default_browser_memory_mib() {
  // Measured once per process, so every default record holds the same limit.
  static const std::uint32_t kDefault = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGE_SIZE);
    const std::uint64_t total_mib = pages > 0 && page_size > 0 ? (std::uint64_t(pages) * std::uint64_t(page_size)) >> 20 : 0;
    // Integer division does the rounding: 15900 MiB gives a quarter of 3975, then 15 whole steps
    // of 256, so 3840. An unknown memory size counts as 0 and the clamp lifts it to 1024; the
    // upper bound is 1048576 MiB.
    const std::uint64_t quarter = total_mib / 4 / 256 * 256;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(quarter, 1024, 1048576));
  }();
  return kDefault;
}

json::Value to_full_value(const AppConfig& config) { return json::to_value(config); }

std::string to_full_json(const AppConfig& config) { return json::to_json(config); }

std::expected<AppConfig, json::Error> read_full_form(const json::Value& value) {
  return json::from_value<AppConfig>(value);
}

bool is_color_scheme(const json::Value& value) { return reads_as<ColorScheme>(value); }
bool is_bell_style(const json::Value& value) { return reads_as<BellStyle>(value); }
bool is_launch_mode(const json::Value& value) { return reads_as<LaunchMode>(value); }
bool is_usage_display(const json::Value& value) { return reads_as<UsageDisplay>(value); }
bool is_usage_layout(const json::Value& value) { return reads_as<UsageLayout>(value); }
bool is_agent_browser_access(const json::Value& value) { return reads_as<AgentBrowserAccess>(value); }
bool is_commit_message_agent(const json::Value& value) { return reads_as<CommitMessageAgent>(value); }
bool is_commit_message_style(const json::Value& value) { return reads_as<CommitMessageStyle>(value); }
bool is_harness_id(const json::Value& value) { return reads_as<HarnessId>(value); }

std::optional<std::string_view> harness_name_ignoring_case(std::string_view name) {
  // The answer is the canonical spelling, not the caller's text; an unknown name gives none.
  auto kind = tarn_core::agents::harness::parse_harness_id(name);
  if (!kind) return std::nullopt;
  return tarn_core::agents::harness::harness_id_str(*kind);
}

std::filesystem::path expand_home(std::string_view text, const std::filesystem::path& home) {
  if (text == "~") return home;
  // The separator is dropped with the tilde because joining `home` with the absolute "/x" would
  // discard `home`. "~name/x" does not match and stays as written.
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    return home / std::filesystem::path(std::string(text.substr(2)));
  }
  return std::filesystem::path(std::string(text));
}

}  // namespace tarn::config
