// What the "Prepare host" step shows for a setup report: whether the host
// is ready, which tools are missing, whether Tarn can install them, and the
// texts of the status line, the rows, the notes and the manual command.
import type { HostSetupManager, HostSetupPackage, HostSetupReport, RequirementState } from "../ipc/generated";

export type Busy = "checking" | "installing" | "saving" | "idle";

export interface StepState {
  report: HostSetupReport | null;
  checkError: string | null;
  errorLine: string | null;
  busy: Busy;
}

export const INSTALL_UNFINISHED = "Installation did not finish. Check the package manager on the host, then check again.";
export const INSTALLER_CLOSED = "Installer connection closed. Check the host before retrying.";

export function isReady(s: StepState): boolean {
  return s.checkError === null && s.report?.git === "ready";
}

export function missingList(report: HostSetupReport | null): HostSetupPackage[] {
  if (!report) return [];
  const missing = (state: RequirementState) => state === "missing" || state === "outdated";
  return [...(missing(report.git) ? ["git" as const] : []), ...(missing(report.gh) ? ["gh" as const] : [])];
}

export function canInstall(report: HostSetupReport | null): boolean {
  return !!report && missingList(report).length > 0 && report.manager !== null && report.privilege !== "manual";
}

export function sudoPath(report: HostSetupReport | null): boolean {
  return report?.privilege === "sudoPrompt";
}

export function statusLine(s: StepState): string {
  if (s.busy === "installing") return "Installing and checking tools…";
  if (s.busy === "checking") return "Checking SSH and tools…";
  if (isReady(s)) return "Host ready";
  if (s.report) return "SSH connected · Setup incomplete";
  return "Could not check this host";
}

const MANAGER_NAMES: Record<HostSetupManager, string> = {
  apt: "APT", dnf: "DNF", yum: "YUM", pacman: "Pacman", zypper: "Zypper", apk: "APK",
};

export function managerName(manager: HostSetupManager): string {
  return MANAGER_NAMES[manager];
}

export function stateWord(state: RequirementState): string {
  switch (state) {
    case "ready": return "Ready";
    case "missing": return "Missing";
    case "outdated": return "Update needed";
    case "unavailable": return "Could not run";
  }
}

/// The rows under the status line: the manager when there is one, then the tools.
export function reportRows(report: HostSetupReport): { label: string; value: string }[] {
  return [
    ...(report.manager ? [{ label: "Package manager", value: managerName(report.manager) }] : []),
    { label: "Git 2.25+", value: stateWord(report.git) },
    { label: "GitHub CLI (optional)", value: stateWord(report.gh) },
  ];
}

/// The step once the install terminal has gone and the host was checked
/// again: an install that left git unready did not finish.
export function afterInstaller(s: StepState): StepState {
  return { ...s, errorLine: s.checkError === null && s.report?.git === "ready" ? null : INSTALL_UNFINISHED };
}

/// The error line: one set by an install, else the report's failed install.
export function shownErrorLine(s: StepState): string | null {
  if (s.errorLine) return s.errorLine;
  return s.report?.result === "installFailed" ? INSTALL_UNFINISHED : null;
}

/// The notes under the rows, while no operation runs.
export function notes(s: StepState): string[] {
  if (s.busy !== "idle") return [];
  const out: string[] = [];
  const r = s.report;
  if (r && (r.git === "unavailable" || r.gh === "unavailable")) {
    out.push("A tool was found but could not be run. Check it on the host, then check again.");
  }
  const error = shownErrorLine(s);
  if (error) out.push(error);
  if (s.checkError) out.push(s.checkError);
  if (canInstall(r) && !error) {
    out.push(
      sudoPath(r)
        ? "The host will ask for its sudo password in a temporary SSH terminal. Tarn does not save it."
        : "Installs only the listed missing or outdated tools using the host’s package manager.",
    );
  }
  if (r?.manager === "pacman" && error) {
    out.push("If Pacman cannot download the packages or its database is missing, update Arch manually first. Tarn never performs a partial or full system upgrade.");
  }
  return out;
}

/// The command the user runs by hand: none without a manager.
export function manualCommand(report: HostSetupReport): string | null {
  const list = missingList(report).join(" ");
  switch (report.manager) {
    case "apt": return `apt-get update && apt-get install ${list}`;
    case "dnf":
    case "yum": return `${report.manager} install ${list}`;
    case "pacman": return `pacman -S --needed ${list}`;
    case "zypper": return `zypper install ${list}`;
    case "apk": return `apk update && apk add ${list}`;
    default: return null;
  }
}

/// Whether the manual command (or its stand-in text) is shown.
export function showsManual(s: StepState): boolean {
  return missingList(s.report).length > 0 && (!canInstall(s.report) || shownErrorLine(s) !== null);
}
