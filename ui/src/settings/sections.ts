// The settings page's sections, tabs and the search index over its fields.
import { foldText } from "../lib/store";

export type SectionId =
  | "overview" | "terminal" | "projects" | "agents" | "bots"
  | "connections" | "browser" | "system" | "advanced" | "updates";

export interface Section {
  id: SectionId;
  group: "Workspace" | "Application" | null;
  label: string;
  description: string;
  tabs: { id: string; label: string }[];
}

export const SECTIONS: Section[] = [
  { id: "overview", group: null, label: "Overview", description: "Useful shortcuts and anything that needs your attention.", tabs: [] },
  {
    id: "terminal", group: "Workspace", label: "Terminal",
    description: "Personalize how terminals look and behave inside Tarn.",
    tabs: [{ id: "appearance", label: "Appearance" }, { id: "behavior", label: "Behavior" }],
  },
  {
    id: "projects", group: "Workspace", label: "Projects",
    description: "Choose where worktrees live and how Tarn helps you commit.",
    tabs: [{ id: "worktrees", label: "Worktrees" }, { id: "git", label: "Git" }],
  },
  {
    id: "agents", group: "Workspace", label: "Agents & Team",
    description: "Set up local coding agents, plan limits and Team behavior.",
    tabs: [{ id: "setup", label: "Setup" }, { id: "team", label: "Team" }, { id: "limits", label: "Plan limits" }],
  },
  { id: "bots", group: "Workspace", label: "Bots & accounts", description: "Manage providers for the bots you chat with in Tarn.", tabs: [] },
  {
    id: "connections", group: "Workspace", label: "Connections",
    description: "Connect apps once. Decide what each bot can use in its Connections panel.", tabs: [],
  },
  {
    id: "browser", group: "Workspace", label: "Browser & access",
    description: "Manage the browser engine and decide how agents may use it.",
    tabs: [{ id: "access", label: "Permissions" }, { id: "engine", label: "Browser engine" }],
  },
  { id: "system", group: "Application", label: "System", description: "Manage desktop notifications for this installation of Tarn.", tabs: [] },
  { id: "advanced", group: "Application", label: "Advanced", description: "Find the configuration file for this installation.", tabs: [] },
  { id: "updates", group: "Application", label: "Updates", description: "Check for new versions and update this installation.", tabs: [] },
];

export interface Route {
  section: SectionId;
  tab: string | null;
}

export function sectionById(id: SectionId): Section {
  return SECTIONS.find((s) => s.id === id)!;
}

export function firstRoute(id: SectionId): Route {
  return { section: id, tab: sectionById(id).tabs[0]?.id ?? null };
}

/// Maps a requested section name to a route; unknown names give null.
export function routeForRequest(name: string): Route | null {
  switch (name) {
    case "worktrees": return { section: "projects", tab: "worktrees" };
    case "git": return { section: "projects", tab: "git" };
    case "orchestration": return { section: "agents", tab: "team" };
    case "notifications": return firstRoute("system");
  }
  return SECTIONS.some((s) => s.id === name) ? firstRoute(name as SectionId) : null;
}

export interface SearchEntry {
  target: string;
  section: SectionId;
  tab: string | null;
  label: string;
  keywords: string;
  macOnly?: boolean;
}

const AGENT_KEYWORDS = "cli hooks detect setup installed detectar não encontrado";

export const SEARCH_ENTRIES: SearchEntry[] = [
  { target: "settings-connected-apps", section: "connections", tab: null, label: "Connections", keywords: "github linear sentry app oauth conectores integrações" },
  { target: "terminal-font-family", section: "terminal", tab: "appearance", label: "Font", keywords: "typeface nerd font fonte tipografia" },
  { target: "terminal-font-size", section: "terminal", tab: "appearance", label: "Font size", keywords: "font-size text size tamanho da fonte letra zoom" },
  { target: "terminal-color-scheme", section: "terminal", tab: "appearance", label: "Theme", keywords: "colors theme background appearance tema cores fundo" },
  { target: "terminal-text-colours", section: "terminal", tab: "appearance", label: "Text colours", keywords: "color ansi foreground cor do texto" },
  { target: "terminal-shell", section: "terminal", tab: "behavior", label: "Shell", keywords: "bash zsh fish shell path programa caminho" },
  { target: "terminal-scrollback", section: "terminal", tab: "behavior", label: "Scrollback", keywords: "lines history histórico linhas scroll" },
  { target: "terminal-copy-on-select", section: "terminal", tab: "behavior", label: "Copy selection on release", keywords: "clipboard copiar seleção" },
  { target: "terminal-pty-daemon", section: "terminal", tab: "behavior", label: "Run terminals in a separate process (experimental)", keywords: "background daemon segundo plano fechar" },
  { target: "terminal-bell", section: "terminal", tab: "behavior", label: "Bell", keywords: "flash visual alerta som" },
  { target: "terminal-option-as-meta", section: "terminal", tab: "behavior", label: "Option key as Meta", keywords: "alt option macos", macOnly: true },
  { target: "terminal-close-on-exit", section: "terminal", tab: "behavior", label: "Close tab when the program exits", keywords: "close tab fechar aba" },
  { target: "terminal-confirm-close", section: "terminal", tab: "behavior", label: "Confirm before closing a running tab", keywords: "confirm terminal exit confirmar encerrar" },
  { target: "worktrees-directory", section: "projects", tab: "worktrees", label: "Worktrees folder", keywords: "path location pasta dos worktrees diretório repositório" },
  { target: "git-commit-agent", section: "projects", tab: "git", label: "Commit message agent", keywords: "git commit mensagem agente" },
  { target: "git-commit-style", section: "projects", tab: "git", label: "Commit message style", keywords: "git commit padrão" },
  { target: "git-commit-instructions", section: "projects", tab: "git", label: "Custom instructions", keywords: "commit rules instruções mensagem" },
  { target: "agents-launch-mode", section: "agents", tab: "setup", label: "Launch mode", keywords: "manual yolo permissions modo permissões" },
  { target: "agent-claude", section: "agents", tab: "setup", label: "Claude Code", keywords: AGENT_KEYWORDS },
  { target: "agent-codex", section: "agents", tab: "setup", label: "Codex", keywords: AGENT_KEYWORDS },
  { target: "agent-opencode", section: "agents", tab: "setup", label: "OpenCode", keywords: AGENT_KEYWORDS },
  { target: "agent-omp", section: "agents", tab: "setup", label: "OMP", keywords: AGENT_KEYWORDS },
  { target: "orchestration-enabled", section: "agents", tab: "team", label: "Coordinate agents", keywords: "orchestration workflow equipe coordenação orquestração" },
  { target: "orchestration-release", section: "agents", tab: "team", label: "Close finished workers", keywords: "close worker terminal" },
  { target: "usage-visible", section: "agents", tab: "limits", label: "Plan limits", keywords: "footer status bar plan usage cota limites plano" },
  { target: "usage-show-names", section: "agents", tab: "limits", label: "Show plan names", keywords: "footer plans name" },
  { target: "usage-display", section: "agents", tab: "limits", label: "Percentages", keywords: "used left percentages porcentagem" },
  { target: "usage-layout", section: "agents", tab: "limits", label: "Footer layout", keywords: "compact detailed" },
  { target: "usage-warn-at", section: "agents", tab: "limits", label: "Getting close at", keywords: "warning threshold limite alerta" },
  { target: "usage-critical-at", section: "agents", tab: "limits", label: "Almost used up at", keywords: "critical threshold limite crítico" },
  { target: "bots-chatgpt-enabled", section: "bots", tab: null, label: "Use the ChatGPT plan", keywords: "login ChatGPT provider account conta acesso" },
  { target: "bots-memory-capture", section: "bots", tab: null, label: "Remember what we talk about", keywords: "bot memory memória conversas" },
  { target: "bots-decider-enabled", section: "bots", tab: null, label: "Let Jev choose who answers", keywords: "jev model routing decision" },
  { target: "browser-agent-access", section: "browser", tab: "access", label: "What agents can do in the browser", keywords: "permission read only full control navegador autorização permissão acesso" },
  { target: "browser-allowed-sites", section: "browser", tab: "access", label: "Sites agents may visit", keywords: "websites domains allowlist domínios lista" },
  { target: "browser-engine-label", section: "browser", tab: "engine", label: "Browser engine", keywords: "install download engine motor navegador" },
  { target: "browser-memory-limit", section: "browser", tab: "engine", label: "Memory for pages", keywords: "memory ram limit ceiling oom memória limite páginas" },
  { target: "notifications-done", section: "system", tab: null, label: "Agent finished", keywords: "end done notificação terminou" },
  { target: "notifications-needs-you", section: "system", tab: null, label: "Agent needs you", keywords: "permission approval notificação resposta" },
  { target: "notifications-update", section: "system", tab: null, label: "New version available", keywords: "release notificação atualização" },
  { target: "updates-automatic", section: "updates", tab: null, label: "Check automatically", keywords: "automatic updates updates atualização versão" },
  { target: "settings-performance", section: "advanced", tab: null, label: "Performance capture", keywords: "diagnostics profile lag freeze slowdown desempenho captura travamento lentidão" },
  { target: "settings-config-file", section: "advanced", tab: null, label: "Config file", keywords: "configuration config.json path arquivo diretório" },
];

export function tabLabel(section: SectionId, tab: string | null): string | null {
  if (!tab) return null;
  return sectionById(section).tabs.find((t) => t.id === tab)?.label ?? null;
}

/// "Terminal · Appearance" for a tab, the section's label otherwise.
export function entryPlace(e: SearchEntry): string {
  const s = sectionById(e.section).label;
  const t = tabLabel(e.section, e.tab);
  return t ? `${s} · ${t}` : s;
}

/// Entries matching every word of the query, best rank first, ties in table order.
export function searchSettings(query: string, mac: boolean): SearchEntry[] {
  const q = foldText(query);
  if (!q) return [];
  const words = q.split(/\s+/);
  const ranked: { e: SearchEntry; rank: number; i: number }[] = [];
  SEARCH_ENTRIES.forEach((e, i) => {
    if (e.macOnly && !mac) return;
    const label = foldText(e.label);
    const keywords = foldText(e.keywords);
    const haystack = [label, foldText(sectionById(e.section).label), foldText(tabLabel(e.section, e.tab) ?? ""), keywords].join(" ");
    if (!words.every((w) => haystack.includes(w))) return;
    const rank = label === q ? 0 : label.startsWith(q) ? 1 : label.includes(q) ? 2 : keywords.includes(q) ? 3 : 4;
    ranked.push({ e, rank, i });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.i - b.i);
  return ranked.map((r) => r.e);
}
