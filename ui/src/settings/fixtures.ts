// Settings records for tests.
import type { AppConfig, ConfigSnapshot } from "../ipc/generated";

export function defaults(): AppConfig {
  return {
    terminal: { fontFamily: null, fontSize: 13, shell: null, scrollback: 5000, copyOnSelect: false, ptyDaemon: false, bell: "visual",
      macOptionIsMeta: false, closeOnExit: false, confirmClose: false, colorScheme: "default", textColorScheme: null,
      sshSpoolMib: 64 },
    worktrees: { directory: null },
    agents: { launchMode: "manual", launchArguments: {} },
    git: { commitMessageAgent: "auto", commitMessageStyle: "conventional", commitMessageInstructions: null },
    orchestration: { enabled: false, releaseFinishedWorkers: false },
    notifications: { onDone: true, onNeedsYou: true, onUpdate: true },
    browser: { agentAccess: "full", allowedSites: [], memoryLimitMib: 4096 },
    usage: { visible: true, providers: ["claude", "codex"], showNames: true, display: "used", layout: "compact", warnAt: 75, criticalAt: 90 },
    updates: { checkAutomatically: true },
    bots: { chatgpt: { enabled: false }, decider: { enabled: false }, memory: { capture: true } },
    performance: { enabled: false },
  };
}

export function snapshotOf(config: AppConfig): ConfigSnapshot {
  return { config, defaults: defaults(), issues: [], path: "/home/ana/.tarn/config.json", fileExists: true, fileBroken: false };
}
