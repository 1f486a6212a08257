import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { Bot, CircleHelp, FolderGit2, Menu as MenuIcon, Server, Settings, type LucideIcon } from "lucide-react";
import { notifyAgentStatus } from "../agents/notifications";
import { loadedBots } from "../bots/loaded";
import { uiLang } from "../help/ui_lang";
import { commands, type ConfigChanged, type WorktreeCreated } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { shell, type Unlisten } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import { panelDialog, startNewWorktree, workspace } from "../projects/instance";
import { hostDialog } from "../remote/host_dialog";
import { ProjectsPanel } from "../projects/ProjectsPanel";
import type { Route } from "../settings/sections";
import { settings } from "../settings/settings_store";
import { useFirstContent } from "../shell/first_content";
import { FileEditorPane } from "../files/FileEditorPane";
import { FirstStart } from "./FirstStart";
import { Toasts } from "../toasts/Toasts";
import { toastError } from "../toasts/toasts";
import { eventHandlers } from "./event_handlers";
import {
  botDrawerShortcut, chooseView, createFocusRefresher, decideShortcut, frameLayout, initialFrameState, isWideWidth, matchShortcut,
  panelView, persistPanelCollapsed, shortcutLabel, toggleSidePanel, VIEWS, WIDE_QUERY, withShortcut, type FrameState, type ViewId,
} from "./frame";
import { settingsRequest } from "./settings_request";
import { terminalActions } from "./terminals";
import { startUpdateStore } from "../settings/update_store";
import "./main_window.css";
import { Button, IconButton } from "../components/Button";

// The first screen shows neither: they (and the Markdown renderer) load when first opened.
const SettingsView = lazy(() => import("../settings/SettingsView").then((m) => ({ default: m.SettingsView })));
// The sidebar's dialogs load when the first one opens. They sit in the frame, so a
// shortcut opens them while the side panel is hidden too.
const PanelDialogs = lazy(() => import("../projects/PanelDialogs").then((m) => ({ default: m.PanelDialogs })));
// The Remote view and its dialogs load when it is first chosen.
const RemotePanel = lazy(() => import("../remote/RemoteView").then((m) => ({ default: m.RemotePanel })));
const RemoteWorkspace = lazy(() => import("../remote/RemoteView").then((m) => ({ default: m.RemoteWorkspace })));
const HostDialogs = lazy(() => import("../remote/HostDialogs").then((m) => ({ default: m.HostDialogs })));
// The Bots view loads when it is first chosen.
const BotsPanel = lazy(() => import("../bots/BotsPanel").then((m) => ({ default: m.BotsPanel })));
const BotsWorkspace = lazy(() => import("../bots/BotPage").then((m) => ({ default: m.BotsWorkspace })));
const HelpCenter = lazy(() => import("../help/HelpCenter").then((m) => ({ default: m.HelpCenter })));
// The terminals load once there is a project: the first-start screen shows without them.
const loadTerminals = () => import("../terminal/TerminalView");
const TerminalView = lazy(() => loadTerminals().then((m) => ({ default: m.TerminalView })));
// A worktree's views show nothing until a worktree is selected: they load then.
// The changes panel stays mounted from then on, so its listener keeps every
// shown worktree's changed files.
const ChangesPanel = lazy(() => import("../changes/ChangesPanel").then((m) => ({ default: m.ChangesPanel })));
const loadFiles = () => import("../files/FilesPanel");
const FilesToggle = lazy(() => loadFiles().then((m) => ({ default: m.FilesToggle })));
const FilesPanel = lazy(() => loadFiles().then((m) => ({ default: m.FilesPanel })));
const PullRequestPanel = lazy(() => import("../pull_request/PullRequestPanel").then((m) => ({ default: m.PullRequestPanel })));
const TeamView = lazy(() => import("../team/TeamView").then((m) => ({ default: m.TeamView })));
const BrowserMain = lazy(() => import("../browser/BrowserMain").then((m) => ({ default: m.BrowserMain })));
const BrowserPanel = lazy(() => import("../browser/BrowserPanel").then((m) => ({ default: m.BrowserPanel })));
// The footer's plan usage and capture controls draw once their reads answer,
// never on the first frame: they load after it.
const PlanLimits = lazy(() => import("../usage/PlanLimits").then((m) => ({ default: m.PlanLimits })));
const PerformanceStatusBar = lazy(() => import("../performance/PerformanceStatusBar").then((m) => ({ default: m.PerformanceStatusBar })));

const FRAME_EVENTS = [
  "terminal-exit", "terminal-created", "terminal-closed", "agent-status-changed", "worktree-changed",
  "worktree-changes-changed", "worktree-created", "browser-state-changed", "browser-agent-activity",
  "browser-pages-changed", "browser-thumbnail-changed", "browser-agent-released", "browser-control-changed",
  "browser-engine-progress", "chat-gpt-auth-changed", "channel-status", "chat-message-added",
  "bot-activity-changed", "bot-reply-delta", "bot-turns-changed", "config-changed", "update-status-changed",
  "team-changed", "bot-commands-changed", "mcp-approvals-changed",
] as const;

/// Its children once a worktree has first been selected, and from then on:
/// they keep their effects (watches, timers) when the selection is cleared,
/// as they did while always mounted.
function OnceWorktree({ children }: { children: ReactNode }) {
  const { selectedWorktreePath } = useStore(workspace.store);
  const needed = useRef(false);
  if (selectedWorktreePath) needed.current = true;
  return needed.current ? <Suspense fallback={null}>{children}</Suspense> : null;
}

/// Its children once the window's first frame has drawn (effects run after
/// the frame): what they load is neither fetched nor parsed before it.
function AfterFirstFrame({ children }: { children: ReactNode }) {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => setDrawn(true), []);
  return drawn ? <Suspense fallback={null}>{children}</Suspense> : null;
}

/// The selected worktree's terminals; with no project at all, what to do first.
function TerminalsOrFirstStart({ onGuide }: { onGuide: () => void }) {
  const { loaded, repos, selectedWorktreePath } = useStore(workspace.store);
  if (loaded && repos.length === 0 && !selectedWorktreePath) return <FirstStart onGuide={onGuide} />;
  return <Suspense fallback={null}><TerminalView /></Suspense>;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    const mq = window.matchMedia?.(WIDE_QUERY);
    mq?.addEventListener?.("change", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      mq?.removeEventListener?.("change", onResize);
    };
  }, []);
  return width;
}

function SidePanel({ view, onChosen }: { view: ViewId; onChosen?: () => void }) {
  switch (panelView(view)) {
    case "bots":
      return (
        <Suspense fallback={<section className="side-panel-view" aria-label="Bots" data-view="bots" />}>
          <BotsPanel onChosen={onChosen} />
        </Suspense>
      );
    case "remote":
      return (
        <Suspense fallback={<section className="side-panel-view" aria-label="Remote" data-view="remote" />}>
          <RemotePanel />
        </Suspense>
      );
    default:
      return <ProjectsPanel onChosen={onChosen} />;
  }
}

const VIEW_ICONS: Record<ViewId, LucideIcon> = { projects: FolderGit2, bots: Bot, remote: Server };

function PrimaryBar(props: { state: FrameState; panelShown: boolean; onChoose: (v: ViewId) => void; onHelp: () => void; onSettings: () => void }) {
  const help = uiLang() === "pt" ? "Ajuda" : "Help";
  return (
    <nav className="primary-bar" aria-label="Views">
      <span className="product-mark" aria-hidden="true">◆</span>
      {VIEWS.map((v) => {
        const Icon = VIEW_ICONS[v.id];
        const current = props.state.activeView === v.id;
        return (
          <Button
            key={v.id}
            type="button"
            className="view-button"
            aria-pressed={current && props.panelShown}
            aria-current={current ? "true" : undefined}
            data-current={current || undefined}
            title={v.label}
            onClick={() => props.onChoose(v.id)}
          >
            <Icon className="view-icon" />
            <span className="view-label">{v.label}</span>
          </Button>
        );
      })}
      <span className="spacer" />
      <Button className="view-button" title={help} onClick={props.onHelp}>
        <CircleHelp className="view-icon" />
        <span className="view-label">{help}</span>
      </Button>
      <Button className="view-button" aria-label="Settings" title={`Settings (${shortcutLabel("openSettings")})`} onClick={props.onSettings}>
        <Settings className="view-icon" />
      </Button>
    </nav>
  );
}

export function SettingsRetry({ error }: { error: string }) {
  return (
    <div className="retry-screen" role="alert">
      <h1>Tarn could not read its settings</h1>
      <p>{error}</p>
      <Button onClick={() => void settings.load()}>Try again</Button>
    </div>
  );
}

/// The main window's first reads (its entry document asks for their first
/// commands early): `frame` settles once the frame can draw, `all` once the
/// workspace is read too.
export function startWindowReads(): { frame: Promise<void>; all: Promise<unknown> } {
  const settingsRead = settings.load();
  let structureRead!: () => void;
  const structure = new Promise<void>((resolve) => (structureRead = resolve));
  const workspaceRead = workspace.load(structureRead);
  const workspaceDone = workspaceRead.then(() => undefined, () => undefined);
  // The frame draws with the settings (read or failed) and the workspace's
  // projects, which come with them. With no project the first load ends right
  // there: the frame waits those few steps and draws once, with the first-start
  // screen, instead of the terminal area and then that screen. A failed
  // workspace read draws the frame too, and says so.
  const projects = Promise.race([
    workspaceDone,
    structure.then(() => (workspace.store.get().repos.length > 0 ? undefined : workspaceDone)),
  ]);
  // With a project the terminals are on the first screen: their code loads beside the rest of the reads.
  void structure.then(() => {
    if (workspace.store.get().repos.length > 0) void loadTerminals();
  });
  return { frame: Promise.all([settingsRead, projects]).then(() => undefined), all: Promise.all([workspaceRead, settingsRead]) };
}

/// The main window's frame: primary bar, side panel or drawer, workspace,
/// footer, toasts, settings and help. `startup`: its first reads (workspace
/// and settings) when already started; it starts them itself otherwise.
// A control that takes typed text; a checkbox or a button does not.
const NOT_TEXT = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);
function isTextEntry(el: HTMLElement): boolean {
  if (el.tagName === "TEXTAREA" || el.isContentEditable) return true;
  return el.tagName === "INPUT" && !NOT_TEXT.has((el as HTMLInputElement).type);
}

export function MainWindow({ startup }: { startup?: Promise<unknown> } = {}) {
  const { snapshot, loadError } = useStore(settings.store);
  const dialog = useStore(panelDialog);
  const hostDialogOpen = useStore(hostDialog) !== null;
  const width = useWindowWidth();
  const wide = isWideWidth(width);
  const [state, setState] = useState<FrameState>(initialFrameState);
  const [settingsRoute, setSettingsRoute] = useState<Route | null | false>(false);
  const [helpView, setHelpView] = useState<ViewId | null>(null);
  const [version, setVersion] = useState<string | undefined>();
  const layout = frameLayout(width, state);
  const stateRef = useRef(state);
  stateRef.current = state;
  const drawerRef = useRef<HTMLDivElement>(null);

  const update = (next: FrameState) => {
    if (next.panelCollapsed !== stateRef.current.panelCollapsed) persistPanelCollapsed(next.panelCollapsed);
    setState(next);
  };
  // The section table comes with the settings view, not with the first screen.
  const openSettings = (section?: string) => {
    if (!section) return setSettingsRoute(null);
    void import("../settings/sections").then((m) => setSettingsRoute(m.routeForRequest(section)));
  };
  const closeSettings = () => setSettingsRoute(false);
  const settingsAsked = useStore(settingsRequest);
  useEffect(() => {
    if (settingsAsked === null) return;
    settingsRequest.set(null);
    openSettings(settingsAsked);
  }, [settingsAsked]);

  // Start-up: loads and the typed events, once.
  useEffect(() => {
    let gone = false;
    const unlisteners: Unlisten[] = [];
    // The terminal, agent-catalogue and update views add their loads here when they mount.
    (startup ?? startWindowReads().all).catch((e) =>
      toastError("Could not load your repositories", errorText(e)),
    );
    commands.hubStatus().then(
      (h) => !h.listening && toastError("Agent status and CLI tools are off", h.reason ?? undefined),
      () => undefined,
    );
    commands.appInfo().then((i) => setVersion(i.version), () => undefined);
    startUpdateStore();
    commands
      .startupNotices()
      .then(unwrapIpc)
      .then((list) => list.forEach((n) => toastError(n.title, n.detail)), () => undefined);
    for (const name of FRAME_EVENTS) {
      shell
        .listen(name, (payload) => {
          if (name === "config-changed") settings.apply((payload as ConfigChanged).snapshot);
          else if (name === "worktree-created") void workspace.refreshWorktrees((payload as WorktreeCreated).repoId);
          else if (name === "agent-status-changed") notifyAgentStatus(payload);
          eventHandlers[name]?.(payload);
        })
        .then((u) => (gone ? u() : unlisteners.push(u)), () => undefined);
    }
    const refresh = createFocusRefresher(() => {
      workspace.refresh().catch(() => undefined);
      eventHandlers["focus-refresh"]?.(null);
    });
    window.addEventListener("focus", refresh);
    return () => {
      gone = true;
      window.removeEventListener("focus", refresh);
      unlisteners.forEach((u) => u());
    };
  }, []);

  // Shortcuts run on the whole window before the focused element sees the key.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const id = matchShortcut(e);
      if (!id) return;
      const target = e.target as HTMLElement | null;
      const active = document.activeElement as HTMLElement | null;
      const inTerminal = !!active?.closest?.("[data-terminal]");
      const textField = !!active && isTextEntry(active);
      const decision = decideShortcut(id, {
        settingsOpen: settingsOpenRef.current,
        insideSettings: !!target?.closest?.("[data-settings-page]"),
        activeView: stateRef.current.activeView,
        composing: e.isComposing,
        repeat: e.repeat,
        alreadyHandled: e.defaultPrevented,
        focusInDialogOrMenu: !!active?.closest?.('[role="dialog"], [role="menu"]'),
        focusInTextOutsideTerminal: textField && !inTerminal,
      });
      let acted = false;
      const w = isWideWidth(window.innerWidth);
      // Until the Bots view has loaded its code there is no bot chosen, nor a drawer open.
      const bots = loadedBots();
      const bot = bots?.store.get();
      const onBotDrawer = decision.action === "toggleSidebar" || decision.action === "toggleFilesPanel"
        ? botDrawerShortcut(decision.action, {
          activeView: stateRef.current.activeView, botChosen: (bot?.selectedId ?? null) !== null,
          botDrawerOpen: bot?.drawerOpen ?? false, sideDrawerOpen: stateRef.current.drawerOpen,
        })
        : null;
      if (onBotDrawer) bots?.setDrawer(onBotDrawer === "toggleBotDrawer" && !bot?.drawerOpen);
      if (onBotDrawer !== "toggleBotDrawer") switch (decision.action) {
        case "closeSettings": closeSettings(); break;
        case "openSettings": openSettings(); break;
        case "toggleSidebar": update(toggleSidePanel(stateRef.current, w)); break;
        case "newWorktree": startNewWorktree(); break;
        case "newTerminal": terminalActions.current.newTerminal?.(); break;
        case "toggleFilesPanel": terminalActions.current.toggleFilesPanel?.(); break;
        case "toggleTerminalFocus": acted = terminalActions.current.toggleFocus?.() ?? false; break;
        case "closeTerminal": acted = terminalActions.current.closeSelectedAgentTerminal?.() ?? false; break;
      }
      if (decision.swallow === true || (decision.swallow === "ifActed" && acted)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const settingsOpen = settingsRoute !== false;
  const settingsOpenRef = useRef(settingsOpen);
  settingsOpenRef.current = settingsOpen;

  useEffect(() => {
    if (!layout.drawer) return;
    drawerRef.current?.querySelector<HTMLElement>('[aria-current="true"]')?.focus();
  }, [layout.drawer]);

  useFirstContent(snapshot !== null || loadError !== null);
  if (!snapshot) return loadError !== null ? <SettingsRetry error={loadError} /> : null;

  const choose = (v: ViewId) => update(chooseView(stateRef.current, v, wide));
  terminalActions.current.showTerminals = () => choose("projects");
  const bar = (
    <PrimaryBar
      state={state}
      panelShown={wide ? layout.sidePanel : state.drawerOpen}
      onChoose={choose}
      onHelp={() => setHelpView(state.activeView)}
      onSettings={() => openSettings()}
    />
  );
  const closeDrawer = () => update({ ...stateRef.current, drawerOpen: false });

  return (
    <div className="main-window" data-wide={wide || undefined}>
      <div className="frame-row">
        {layout.primaryBar && bar}
        {layout.sidePanel && (
          <aside className="side-panel">
            <SidePanel view={state.activeView} />
          </aside>
        )}
        {/* The Bots and Remote views take the workspace's place; the worktree's terminals stay mounted under it. */}
        <main className="workspace" aria-label="Workspace" data-covered={state.activeView !== "projects" || undefined}>
          {!wide && (
            <IconButton icon={MenuIcon} label="Show the side panel" title={withShortcut("Show the side panel", "toggleSidebar")} className="drawer-toggle" onClick={() => update(toggleSidePanel(state, false))} />
          )}
          {/* The terminal view of the selected worktree mounts here. */}
          <div className="worktree-view">
            <OnceWorktree>
              <FilesToggle />
              <FilesPanel />
            </OnceWorktree>
            <div className="worktree-center">
              <FileEditorPane />
              <div className="terminal-mount" data-terminal-mount><TerminalsOrFirstStart onGuide={() => setHelpView("projects")} /></div>
              <OnceWorktree>
                <BrowserMain />
              </OnceWorktree>
            </div>
            {/* The changes and their commit come first; the pull request and the pages are quieter sections under them. */}
            <div className="context-panel">
              <OnceWorktree>
                <ChangesPanel />
              </OnceWorktree>
              <OnceWorktree>
                <PullRequestPanel />
                <BrowserPanel />
              </OnceWorktree>
            </div>
          </div>
          <OnceWorktree>
            <TeamView />
          </OnceWorktree>
        </main>
        {state.activeView === "bots" && (
          <Suspense fallback={<section className="bots-workspace" aria-label="Bot" />}>
            <BotsWorkspace />
          </Suspense>
        )}
        {state.activeView === "remote" && (
          <Suspense fallback={<section className="remote-workspace" aria-label="Remote hosts" data-view="remote-workspace" />}>
            <RemoteWorkspace />
          </Suspense>
        )}
      </div>
      <footer className="footer" data-footer>
        <AfterFirstFrame>
          <PlanLimits />
          <PerformanceStatusBar />
        </AfterFirstFrame>
      </footer>
      {layout.drawer && (
        // Over the workspace: the browser's native page view hides while it is open.
        <div className="drawer-backdrop" data-browser-overlay="true" onMouseDown={(e) => e.target === e.currentTarget && closeDrawer()}>
          <div
            className="drawer"
            ref={drawerRef}
            onKeyDown={(e) => {
              if (e.key === "Escape" && !(e.target as HTMLElement).closest?.("[data-bot-thread-search]")) closeDrawer();
            }}
          >
            {bar}
            <div className="drawer-panel">
              <SidePanel view={state.activeView} onChosen={closeDrawer} />
            </div>
          </div>
        </div>
      )}
      <Suspense fallback={null}>
        {settingsOpen && <SettingsView request={settingsRoute || null} onClose={closeSettings} version={version} />}
        {helpView && <HelpCenter view={helpView} onClose={() => setHelpView(null)} />}
      </Suspense>
      {dialog && <Suspense fallback={null}><PanelDialogs /></Suspense>}
      {hostDialogOpen && <Suspense fallback={null}><HostDialogs /></Suspense>}
      <Toasts />
    </div>
  );
}
