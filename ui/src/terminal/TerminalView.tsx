// The terminals of the selected worktree: a tab per session, a button that
// opens a shell there, and the xterm.js screen of the chosen session.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, Plus, SquareTerminal, X } from "lucide-react";
import { EmptyState } from "../components/EmptyState";
import { AgentBadge } from "../agents/AgentBadge";
import { catalogStore, loadAgentCatalog, menuChoices, presetCommand } from "../agents/agent_catalog";
import { sessionBadge } from "../agents/agent_status";
import type { TerminalPreset } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import { Dialog } from "../components/Dialog";
import { Menu } from "../components/Menu";
import { withShortcut } from "../main_window/frame";
import { requestSettings } from "../main_window/settings_request";
import { terminalActions } from "../main_window/terminals";
import { workspace } from "../projects/instance";
import { settings } from "../settings/settings_store";
import { openChannel, type Channel } from "../shell/channel";
import { listen } from "../shell/events";
import { toastError } from "../toasts/toasts";
import { createInputSender, showInputRefused } from "./input";
import { createChunkFilter, createScreenWriter } from "./output";
import { createFocusToggle } from "./focus_road";
import { releaseScreen, takeScreen, type XtermScreen } from "./kept_screen";
import { presetMenuItems } from "./preset_menu";
import { followInput } from "./person_input";
import { dismissDropped, followDroppedOutput } from "./remote_link";
import { RemoteLinkBanner } from "./RemoteLinkBanner";
import { AgentStartBanner } from "./AgentStartBanner";
import { forgetAgentStart, watchAgentStart } from "./agent_start";
import { applyTerminalEvent, leftSince, sessionStore, setSessions, tabLabel, TERMINAL_EVENTS, type TerminalEvent } from "./sessions";
import { asksBeforeClosing, closableByShortcut, closesOnExit, justEnded } from "./tab_rules";
import { terminalCommands, type TerminalInfo } from "./terminal_api";
import { xtermLook } from "./theme";
import "./terminal.css";
import { Button, IconButton } from "../components/Button";

/// Opens a login shell in `worktreePath` and selects it.
export async function openShell(worktreePath: string): Promise<TerminalInfo | null> {
  try {
    const info = await terminalCommands.create(worktreePath, null, 80, 24);
    setSessions((list) => applyTerminalEvent(list, { name: "terminal-created", payload: { session: info } }));
    return info;
  } catch (e) {
    toastError("Could not open a terminal", errorText(e));
    return null;
  }
}

/// Opens a terminal that types `command` in `worktreePath`, as the session of
/// Team member `memberId` when given, then shows that worktree and the new
/// session. Throws the creation's error.
export async function openTerminal(worktreePath: string, command: string | null,
                                   memberId: string | null = null): Promise<TerminalInfo> {
  const info = await terminalCommands.create(worktreePath, command, 80, 24, memberId);
  setSessions((list) => applyTerminalEvent(list, { name: "terminal-created", payload: { session: info } }));
  workspace.selectWorktree(worktreePath);
  terminalActions.current.showSession?.(info.id);
  return info;
}

/// The user turned to a terminal whose agent finished: its Done becomes Idle.
function markSeenIfDone(id: string): void {
  const session = sessionStore.get().find((s) => s.id === id);
  if (session && sessionBadge(session) === "done") void terminalCommands.markSeen(id).catch(() => undefined);
}

/// Full reset (RIS) as bytes: queued behind what the screen has not parsed
/// yet, so nothing of the session shown before lands after it.
const RESET = new Uint8Array([0x1b, 0x63]);

function Screen({ session }: { session: TerminalInfo }) {
  const host = useRef<HTMLDivElement>(null);
  const { snapshot } = useStore(settings.store);
  const config = snapshot?.config.terminal;
  const [screen, setScreen] = useState<XtermScreen | null>(null);
  // The session whose snapshot is on the screen and whose keys it sends.
  const [shown, setShown] = useState<string | null>(null);

  // One screen for every session: switching attaches it to the next one. A
  // screen made and disposed per switch left its DOM, style rules and
  // renderer state resident in the page long after it was gone.
  useEffect(() => {
    let gone = false;
    let made: XtermScreen | null = null;
    void (async () => {
      if (!host.current) return;
      const taken = await takeScreen(host.current, config ? xtermLook(config) : undefined);
      if (gone) {
        releaseScreen(taken);
        return;
      }
      made = taken;
      setScreen(made);
    })();
    return () => {
      gone = true;
      if (made) releaseScreen(made);
    };
  }, []);

  // Ctrl+Shift+F: into the screen, or out of it (the terminal keeps Tab).
  useEffect(() => {
    const box = host.current;
    if (!screen || !box) return;
    const road = createFocusToggle(box, screen.term);
    const entered = () => road.onFocusIn();
    box.addEventListener("focusin", entered);
    terminalActions.current.toggleFocus = road.toggle;
    return () => {
      box.removeEventListener("focusin", entered);
      delete terminalActions.current.toggleFocus;
    };
  }, [screen]);

  useEffect(() => {
    if (!screen) return;
    const { term, fit } = screen;
    const id = session.id;
    let gone = false;
    let channel: Channel | null = null;
    let writer: ReturnType<typeof createScreenWriter> | null = null;
    let cleanup = () => {};
    const watchStart = watchAgentStart(session);
    if (screen.used) term.write(RESET);
    screen.used = true;
    void (async () => {
      // The bytes of output drawn, counted from the snapshot's end.
      let drawn = 0;
      // Attaches with a fresh channel and snapshot; again when the backend
      // ends the channel because this page fell far behind its output.
      const attach = async (again: boolean) => {
        // Output of a channel this screen has left is never drawn.
        writer?.stop();
        const mine = createScreenWriter((bytes, parsed) => {
          if (gone || writer !== mine) {
            parsed();
          } else {
            // Counted as it goes to the screen: what a stopped writer drops was never drawn.
            drawn += bytes.length;
            watchStart?.(bytes);
            term.write(bytes, parsed);
          }
        });
        writer = mine;
        const filter = createChunkFilter((bytes) => mine.push(bytes));
        const opened = await openChannel(
          (m) => filter.message(m),
          () => {
            if (!gone) void attach(true);
          },
          () => mine.room(),
        ).catch(() => null);
        if (gone || !opened) {
          opened?.close();
          return;
        }
        channel = opened;
        try {
          // Again, the snapshot starts with the reset and says what was dropped.
          const snap = await terminalCommands.attach(id, opened, again ? drawn : null);
          if (gone) return;
          drawn = snap.endOffset;
          term.resize(snap.cols, snap.rows);
          term.write(snap.data);
          watchStart?.(snap.data);
          filter.snapshot(snap.lastSeq);
        } catch (e) {
          toastError("Could not show the terminal", errorText(e));
        }
      };
      await attach(false);
      if (gone || !channel) return;
      const sendSize = () => {
        try {
          fit.fit();
        } catch {
          return;
        }
        void terminalCommands.resize(id, term.cols, term.rows).catch(() => undefined);
      };
      const input = createInputSender(
        (text) => terminalCommands.write(id, text),
        (e) => showInputRefused(id, e),
      );
      const stopInput = followInput(term, (text) => input.type(text), () => markSeenIfDone(id));
      // Read at the moment of the event, so a changed setting counts at once.
      const terminalSettings = () => settings.store.get().snapshot?.config.terminal;
      const released = () => {
        if (terminalSettings()?.copyOnSelect && term.hasSelection()) {
          void shell.writeClipboard(term.getSelection()).catch(() => undefined);
        }
      };
      const box = host.current;
      box?.addEventListener("mouseup", released);
      const bell = term.onBell(() => {
        if (terminalSettings()?.bell !== "visual" || !box) return;
        // Restarts the flash when bells come fast.
        box.classList.remove("terminal-bell");
        void box.offsetWidth;
        box.classList.add("terminal-bell");
      });
      const flashed = () => box?.classList.remove("terminal-bell");
      box?.addEventListener("animationend", flashed);
      const observer = new ResizeObserver(() => sendSize());
      if (host.current) observer.observe(host.current);
      sendSize();
      term.focus();
      setShown(id);
      cleanup = () => {
        observer.disconnect();
        stopInput();
        bell.dispose();
        box?.removeEventListener("mouseup", released);
        box?.removeEventListener("animationend", flashed);
      };
    })();
    return () => {
      gone = true;
      writer?.stop();
      cleanup();
      channel?.close();
    };
  }, [screen, session.id]);

  // Theme and font follow the settings while the screen stays.
  useEffect(() => {
    if (!config || !screen) return;
    const look = xtermLook(config);
    Object.assign(screen.term.options, {
      theme: look.theme, fontFamily: look.fontFamily, fontSize: look.fontSize, scrollback: look.scrollback,
    });
  }, [config, screen]);

  // Contained, so a changed row relayouts and repaints the screen alone and not
  // the whole window: without it every echo repainted all of it. The id is the
  // attached session's: it changes once that session's keys reach it.
  return (
    <div
      className="terminal-screen"
      data-terminal
      data-terminal-id={shown ?? undefined}
      ref={host}
      style={{ height: "100%", width: "100%", contain: "strict" }}
    />
  );
}

export function TerminalView() {
  const sessions = useStore(sessionStore);
  const catalog = useStore(catalogStore);
  const { selectedWorktreePath } = useStore(workspace.store);
  const [chosen, setChosen] = useState<string | null>(null);
  // The running tab waiting for the person to confirm its close.
  const [confirming, setConfirming] = useState<TerminalInfo | null>(null);
  const before = useRef(sessions);

  // Sessions from the backend, then the five events keep them current.
  useEffect(() => {
    followDroppedOutput();
    let gone = false;
    const unlisten: (() => void)[] = [];
    // Part of the window's first loads: a failure says so as they do.
    terminalCommands.list().then(
      (list) => !gone && Array.isArray(list) && setSessions(list),
      (e) => !gone && toastError("Could not load your repositories", errorText(e)),
    );
    void loadAgentCatalog();
    for (const name of TERMINAL_EVENTS) {
      listen(name, (payload) => setSessions((l) => applyTerminalEvent(l, { name, payload } as TerminalEvent))).then(
        (u) => (gone ? u() : unlisten.push(u)),
        () => undefined,
      );
    }
    return () => {
      gone = true;
      unlisten.forEach((u) => u());
    };
  }, []);

  // A program that ends closes its tab when the settings say so. A session
  // gone from the list, closed here or elsewhere, leaves no notice state.
  useEffect(() => {
    const ended = justEnded(before.current, sessions);
    for (const id of leftSince(before.current, sessions)) {
      dismissDropped(id);
      forgetAgentStart(id);
    }
    before.current = sessions;
    if (ended.length === 0 || !closesOnExit(settings.store.get().snapshot?.config.terminal)) return;
    for (const id of ended) void close(id);
  }, [sessions]);

  const here = sessions.filter((s) => s.worktreePath === selectedWorktreePath);
  const active = here.find((s) => s.id === chosen) ?? here[0];

  const newTerminal = async () => {
    if (!selectedWorktreePath) return;
    const info = await openShell(selectedWorktreePath);
    if (info) setChosen(info.id);
  };
  const close = async (id: string) => {
    try {
      await terminalCommands.close(id);
      setSessions((l) => l.filter((s) => s.id !== id));
    } catch (e) {
      toastError("Could not close the terminal", errorText(e));
    }
  };
  const requestClose = (session: TerminalInfo) => {
    if (asksBeforeClosing(settings.store.get().snapshot?.config.terminal, session)) setConfirming(session);
    else void close(session.id);
  };
  const startPreset = async (preset: TerminalPreset) => {
    if (!selectedWorktreePath) return;
    try {
      const command = await presetCommand(preset);
      const info = await openTerminal(selectedWorktreePath, command);
      setChosen(info.id);
    } catch (e) {
      toastError("Could not open a terminal", errorText(e));
    }
  };
  terminalActions.current.newTerminal = () => void newTerminal();
  terminalActions.current.showSession = (id) => setChosen(id);
  terminalActions.current.closeSelectedAgentTerminal = () => {
    if (!closableByShortcut(active)) return false;
    requestClose(active);
    return true;
  };
  const presetItems = presetMenuItems(menuChoices(catalog.presets, catalog.entries), (p) => void startPreset(p),
    () => requestSettings("agents"));

  if (!selectedWorktreePath) return <EmptyState className="terminal-empty" text="Select a worktree to open a terminal." />;
  return (
    <section className="terminal-view" aria-label="Terminals" style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div className="terminal-tabs" role="tablist">
        {here.map((s) => (
          <span key={s.id} className="terminal-tab" data-running={s.running || undefined}>
            <Button
              role="tab"
              aria-selected={s.id === active?.id}
              onClick={() => {
                setChosen(s.id);
                markSeenIfDone(s.id);
              }}
            >
              {tabLabel(s)}{s.running ? "" : " (ended)"}
              <AgentBadge status={sessionBadge(s)} />
            </Button>
            {s.restorable && !s.running && (
              <Button onClick={() => void terminalCommands.restore(s.id).catch((e) => toastError("Could not restore the terminal", errorText(e)))}>
                Restore
              </Button>
            )}
            <IconButton icon={X} label={`Close ${tabLabel(s)}`} onClick={() => requestClose(s)}
              title={s.id === active?.id && closableByShortcut(s) ? withShortcut(`Close ${tabLabel(s)}`, "closeTerminal") : undefined} />
          </span>
        ))}
        <Button variant="quiet" className="terminal-new" icon={Plus} data-new-terminal title={withShortcut("New shell", "newTerminal")}
          onClick={() => void newTerminal()}>New shell</Button>
        <Menu label="New terminal" className="terminal-presets" buttonText={<><SquareTerminal className="icon lead" />New terminal<ChevronDown className="icon trail" /></>} items={presetItems}
          onOpen={() => void loadAgentCatalog()}
          title={catalog.kind === "failed" ? `Could not check for agents: ${catalog.error}` : "New terminal"} />
      </div>
      {active && <RemoteLinkBanner worktreePath={active.worktreePath} sessionId={active.id} />}
      {active && <AgentStartBanner sessionId={active.id} />}
      <div className="terminal-body" style={{ flex: 1, minHeight: 0 }}>
        {active?.running && <Screen session={active} />}
        {active && !active.running && <p className="terminal-ended">The terminal has ended{active.exitCode !== null ? ` (exit code ${active.exitCode})` : ""}.</p>}
        {!active && <EmptyState className="terminal-empty" text="No terminal in this worktree yet." />}
      </div>
      {confirming && (
        <Dialog title={`Close ${tabLabel(confirming)}?`} description="Its program is still running and will be ended."
          onClose={() => setConfirming(null)}>
          <div className="dialog-buttons">
            <Button onClick={() => setConfirming(null)}>Cancel</Button>
            <Button variant="danger" onClick={() => {
              const id = confirming.id;
              setConfirming(null);
              void close(id);
            }}>Close</Button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
