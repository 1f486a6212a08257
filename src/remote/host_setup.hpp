#pragma once
// Preparing a host: over the user's own ssh, the setup script reports
// whether git (2.25 or newer) and gh are there, which package manager the
// host has and how administrative rights can be had, and on request installs
// the missing tools with that manager. One installation runs at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "remote/host_terminals.hpp"
#include "remote/remote_state.hpp"
#include "remote/ssh.hpp"

namespace tarn::remote {

enum class HostSetupPackage { Git, Gh };
enum class RequirementState { Ready, Missing, Outdated, Unavailable };
enum class HostSetupManager { Apt, Dnf, Yum, Pacman, Zypper, Apk };
enum class HostSetupPrivilege { Root, Sudo, SudoPrompt, Manual };
enum class HostSetupResult { Checked, Installed, InstallFailed, ManualRequired };

struct HostSetupReport {
  RequirementState git = RequirementState::Missing;
  RequirementState gh = RequirementState::Missing;
  std::optional<HostSetupManager> manager;  // none: no supported manager found
  HostSetupPrivilege privilege = HostSetupPrivilege::Manual;
  HostSetupResult result = HostSetupResult::Checked;
  friend bool operator==(const HostSetupReport&, const HostSetupReport&) = default;
};

namespace host_setup {

inline constexpr auto kCheckLimit = std::chrono::seconds(20);
inline constexpr auto kInstallLimit = std::chrono::seconds(240);

/// Held while a host installation runs; at most one exists at a time.
class InstallGuard {
 public:
  /// The guard, or none while another installation holds it.
  static std::optional<InstallGuard> take();
  InstallGuard(InstallGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  InstallGuard& operator=(InstallGuard&&) = delete;
  ~InstallGuard();

 private:
  InstallGuard() : held_(true) {}
  bool held_;
};

/// "git" and "gh" joined by single spaces, after the rule that one or two
/// different tools are asked for ("Choose the tools to install first.").
std::expected<std::string, std::string> package_words(const std::vector<HostSetupPackage>& packages);

/// The report in the script's output: the one line that starts with the
/// marker and holds exactly the five words of their columns.
std::optional<HostSetupReport> parse_report(std::string_view output);

/// Runs the script on the host: a check when `packages` is empty, else the
/// non-interactive install of those tools.
std::expected<HostSetupReport, std::string> run_setup_script(std::string_view alias,
                                                             const std::vector<HostSetupPackage>& packages,
                                                             std::chrono::milliseconds limit);

/// The ssh program and arguments of the install in a terminal, where sudo
/// may ask for the account password on the host, with the variables the
/// terminal passes to ssh.
std::expected<host_terminals::TerminalCommand, std::string> interactive_install_command(
    std::string_view alias, const std::vector<HostSetupPackage>& packages);

/// Starts that install in a terminal of `table` under "setup:" + alias; the
/// session id. The session holds the installation guard until it ends.
std::expected<std::string, std::string> open_install_terminal(
    const std::shared_ptr<host_terminals::RemoteTerminalRegistry>& table, std::string_view alias,
    const std::vector<HostSetupPackage>& packages, std::uint16_t cols, std::uint16_t rows,
    host_terminals::EventSink sink);

}  // namespace host_setup

/// The host's setup report, or why it cannot be used: an SSH failure, or the
/// refusal Connect would give its platform.
std::expected<HostSetupReport, std::string> remote_host_setup_check(const std::string& alias);
std::expected<HostSetupReport, std::string> remote_host_setup_install(const std::string& alias,
                                                                      const std::vector<HostSetupPackage>& packages);
/// Opens the install terminal at the given size; its events go to `on_output`.
std::expected<std::string, std::string> remote_host_setup_open_install(
    const std::string& alias, const std::vector<HostSetupPackage>& packages, std::uint16_t cols, std::uint16_t rows,
    ipc::Channel<host_terminals::RemoteTerminalEvent> on_output, ipc::State<RemoteState> state);

extern const ipc::CommandEntry kRemoteHostSetupCheckCommand;
extern const ipc::CommandEntry kRemoteHostSetupInstallCommand;
extern const ipc::CommandEntry kRemoteHostSetupOpenInstallCommand;

}  // namespace tarn::remote

template <>
struct tarn_core::json::Mapping<tarn::remote::HostSetupPackage> {
  using E = tarn::remote::HostSetupPackage;
  static constexpr std::string_view name = "HostSetupPackage";
  static constexpr auto names = enum_names<E>({{E::Git, "git"}, {E::Gh, "gh"}});
};
template <>
struct tarn_core::json::Mapping<tarn::remote::RequirementState> {
  using E = tarn::remote::RequirementState;
  static constexpr std::string_view name = "RequirementState";
  static constexpr auto names = enum_names<E>(
      {{E::Ready, "ready"}, {E::Missing, "missing"}, {E::Outdated, "outdated"}, {E::Unavailable, "unavailable"}});
};
template <>
struct tarn_core::json::Mapping<tarn::remote::HostSetupManager> {
  using E = tarn::remote::HostSetupManager;
  static constexpr std::string_view name = "HostSetupManager";
  static constexpr auto names = enum_names<E>({{E::Apt, "apt"},
                                               {E::Dnf, "dnf"},
                                               {E::Yum, "yum"},
                                               {E::Pacman, "pacman"},
                                               {E::Zypper, "zypper"},
                                               {E::Apk, "apk"}});
};
template <>
struct tarn_core::json::Mapping<tarn::remote::HostSetupPrivilege> {
  using E = tarn::remote::HostSetupPrivilege;
  static constexpr std::string_view name = "HostSetupPrivilege";
  static constexpr auto names = enum_names<E>(
      {{E::Root, "root"}, {E::Sudo, "sudo"}, {E::SudoPrompt, "sudoPrompt"}, {E::Manual, "manual"}});
};
template <>
struct tarn_core::json::Mapping<tarn::remote::HostSetupResult> {
  using E = tarn::remote::HostSetupResult;
  static constexpr std::string_view name = "HostSetupResult";
  static constexpr auto names = enum_names<E>({{E::Checked, "checked"},
                                               {E::Installed, "installed"},
                                               {E::InstallFailed, "installFailed"},
                                               {E::ManualRequired, "manualRequired"}});
};
template <>
struct tarn_core::json::Mapping<tarn::remote::HostSetupReport> {
  using R = tarn::remote::HostSetupReport;
  static constexpr std::string_view name = "HostSetupReport";
  static constexpr auto fields = std::tuple{field("git", &R::git), field("gh", &R::gh), field("manager", &R::manager),
                                            field("privilege", &R::privilege), field("result", &R::result)};
};
