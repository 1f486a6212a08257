// JSON forms of the backend records this window reads and writes.

export type ColorScheme =
  | "default" | "light" | "solarizedDark" | "solarizedLight" | "dracula" | "nord"
  | "catppuccinLatte" | "catppuccinFrappe" | "catppuccinMacchiato" | "catppuccinMocha"
  | "gruvboxDark" | "oneDark" | "tokyoNight" | "monokai";
export type BellStyle = "none" | "visual";
export type LaunchMode = "manual" | "yolo";
export type UsageDisplay = "used" | "remaining";
export type UsageLayout = "compact" | "detailed";
export type HarnessId = "claude" | "codex" | "opencode" | "omp";
export type AgentBrowserAccess = "off" | "readOnly" | "full";
export type CommitMessageAgent = "auto" | "claude" | "codex" | "opencode";
export type CommitMessageStyle = "conventional" | "plain" | "custom";

export interface TerminalConfig {
  fontFamily: string | null;
  fontSize: number;
  shell: string | null;
  scrollback: number;
  copyOnSelect: boolean;
  ptyDaemon: boolean;
  bell: BellStyle;
  macOptionIsMeta: boolean;
  closeOnExit: boolean;
  confirmClose: boolean;
  colorScheme: ColorScheme;
  textColorScheme: ColorScheme | null;
}

export interface AppConfig {
  terminal: TerminalConfig;
  worktrees: { directory: string | null };
  agents: { launchMode: LaunchMode; launchArguments: Partial<Record<HarnessId, string>> };
  git: {
    commitMessageAgent: CommitMessageAgent;
    commitMessageStyle: CommitMessageStyle;
    commitMessageInstructions: string | null;
  };
  orchestration: { enabled: boolean; releaseFinishedWorkers: boolean };
  notifications: { onDone: boolean; onNeedsYou: boolean; onUpdate: boolean };
  browser: { agentAccess: AgentBrowserAccess; allowedSites: string[] };
  usage: {
    visible: boolean;
    providers: HarnessId[];
    showNames: boolean;
    display: UsageDisplay;
    layout: UsageLayout;
    warnAt: number;
    criticalAt: number;
  };
  updates: { checkAutomatically: boolean };
  bots: { chatgpt: { enabled: boolean }; decider: { enabled: boolean }; memory: { capture: boolean } };
  performance: { enabled: boolean };
}

export interface ConfigIssue {
  key: string;
  message: string;
}

export interface ConfigSnapshot {
  config: AppConfig;
  defaults: AppConfig;
  issues: ConfigIssue[];
  path: string;
  fileExists: boolean;
  fileBroken: boolean;
}

export interface Repo {
  id: string;
  name: string;
  path: string;
  folderId: string | null;
  linkedRootId: string | null;
  missing: boolean;
}

export interface Folder {
  id: string;
  name: string;
  parentId: string | null;
  collapsed: boolean;
  sourcePath: string | null;
  linkedRootId: string | null;
  missing: boolean;
}

export interface WorktreeDestination {
  hostId: string;
  label: string;
  path: string;
}

export interface WorktreeInfo {
  path: string;
  name: string;
  branch: string | null;
  head: string | null;
  baseRef: string | null;
  isMain: boolean;
  locked: boolean;
  prunable: boolean;
  destination?: WorktreeDestination;
}

export interface RemoveWorktreeResult {
  branch: string | null;
  branchDeleted: boolean;
  branchKeptReason: string | null;
}

export interface RepoRefs {
  defaultBase: string;
  refs: string[];
}

export interface LinkedFolderPreview {
  folders: number;
  projects: number;
  truncated: boolean;
}

export interface HubStatus {
  listening: boolean;
  reason: string | null;
}

export interface AppInfo {
  name: string;
  version: string;
}

export type SidebarIconKind = "project" | "host";

/// The parts of a terminal session the sidebar counts; the terminal view owns the rest.
export interface TerminalSummary {
  id: string;
  worktreePath: string;
  running: boolean;
  harness: HarnessId | null;
  needsYou: boolean;
}
