import { useEffect, useRef, useState, type ReactNode } from "react";
import { AgentSetup, useAgentCatalog } from "../agents/AgentSetup";
import { EngineSettingsRow } from "../browser/EngineControls";
import { catalogStore } from "../agents/agent_catalog";
import { AGENT_NAMES, launchArgumentsHint, needsAttention, withLaunchArguments } from "../agents/agent_setup";
import { commands, type AgentEntry, type AppConfig, type ConfigSnapshot } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import { previewColours, THEME_ORDER } from "../lib/themes";
import { Dialog, useEscapeOnBody } from "../components/Dialog";
import { isMacPlatform } from "../main_window/frame";
import { toastError, toastInfo } from "../toasts/toasts";
import { ChoiceField, SettingRow, SettingTextField, StepperField, SwitchField, TERMINAL_NOTICE, useFieldSave, type SaveMode } from "./fields";
import { Select, TextField } from "../components/fields";
import {
  ACCESS_CHOICES, appearanceIsDefault, COMMIT_AGENTS, COMMIT_STYLES, exampleDestination, FONT_CHOICES, groupNumber,
  homeFromConfigPath, memoryChoices, parseSites, restoreAppearance, resultValue, SCROLLBACK_CHOICES, sitesText,
} from "./rules";
import { entryPlace, firstRoute, searchSettings, SECTIONS, sectionById, type Route, type SearchEntry } from "./sections";
import { settings } from "./settings_store";
import { PerformanceSettings } from "../performance/PerformanceSettings";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";
import { CatalogApps } from "../bots/CatalogApps";
import { ChatGptSignIn } from "../bots/ChatGptSignIn";
import { JevKey } from "../bots/JevKey";
import { automaticHint, UpdatesPanel } from "./UpdatesPanel";
import { useUpdateStatus } from "./update_store";

let lastRoute: Route = firstRoute("terminal");

type Ask = (title: string, text: string, confirm: string) => Promise<boolean>;

function useConfirm(): [ReactNode, Ask] {
  const [q, setQ] = useState<{ title: string; text: string; confirm: string; resolve: (ok: boolean) => void } | null>(null);
  const ask: Ask = (title, text, confirm) => new Promise((resolve) => setQ({ title, text, confirm, resolve }));
  const done = (ok: boolean) => {
    q?.resolve(ok);
    setQ(null);
  };
  const el = q && (
    <Dialog title={q.title} description={q.text} onClose={() => done(false)}>
      <div className="dialog-buttons">
        <Button onClick={() => done(false)}>Cancel</Button>
        <Button variant="primary" onClick={() => done(true)}>{q.confirm}</Button>
      </div>
    </Dialog>
  );
  return [el, ask];
}

function Group({ title, intro, children }: { title?: string; intro?: string; children: ReactNode }) {
  return (
    <section className="settings-group">
      {title && <h3>{title}</h3>}
      {intro && <p className="hint">{intro}</p>}
      {children}
    </section>
  );
}

const Q: SaveMode = { queued: true };
const QT: SaveMode = { queued: true, notice: TERMINAL_NOTICE };

function TerminalPreview({ config }: { config: AppConfig }) {
  const c = previewColours(config.terminal.colorScheme, config.terminal.textColorScheme);
  return (
    <figure className="terminal-preview" aria-label="Live preview">
      <figcaption>Live preview <span className="hint">Sample output</span></figcaption>
      <div
        className="terminal-sample"
        style={{
          background: c.background,
          color: c.text,
          fontFamily: `${config.terminal.fontFamily ? config.terminal.fontFamily + ", " : ""}"JetBrains Mono", monospace`,
          fontSize: config.terminal.fontSize,
        }}
      >
        <div className="sample-title">Terminal · main</div>
        <div>
          <span style={{ color: c.repo }}>tarn-ide</span> <span style={{ color: c.branch }}>on main</span> ❯ git status --short
        </div>
        <div><span style={{ color: c.modified }}> M</span> src/app.ts</div>
        <div><span style={{ color: c.untracked }}>??</span> notes.md</div>
      </div>
      <p className="hint">Font and theme changes apply to open terminals.</p>
    </figure>
  );
}

function TerminalSection({ tab, snap, off }: { tab: string | null; snap: ConfigSnapshot; off: boolean }) {
  const t = snap.config.terminal;
  const d = snap.defaults.terminal;
  const [shells, setShells] = useState<string[]>([]);
  const restore = useFieldSave(QT);
  useEffect(() => {
    commands.listShells().then(unwrapIpc).then(setShells, () => setShells([]));
  }, []);
  const set = <K extends keyof typeof t>(k: K) => (v: (typeof t)[K]) => (c: AppConfig) => ((c.terminal[k] = v), c);
  const themes = THEME_ORDER.map((x) => ({ label: x.label, value: x.id }));
  if (tab === "behavior") {
    return (
      <>
        <Group title="New terminals">
          <ChoiceField id="terminal-shell" label="Shell" disabled={off} mode={QT} value={t.shell} defaultValue={d.shell}
            choices={[{ label: "Login shell", value: null }, ...shells.map((s) => ({ label: s, value: s as string | null }))]}
            custom={{ label: "Custom path…", placeholder: "/path/to/shell" }} change={set("shell")}
            hint="Program for new terminals. Open terminals keep theirs." />
          <ChoiceField id="terminal-scrollback" label="Scrollback" disabled={off} mode={QT} value={t.scrollback} defaultValue={d.scrollback}
            choices={SCROLLBACK_CHOICES.map((n) => ({ label: groupNumber(n), value: n }))} change={set("scrollback")}
            hint="Lines of history kept per terminal." />
          <SwitchField id="terminal-pty-daemon" label="Run terminals in a separate process (experimental)" disabled={off} mode={QT}
            value={t.ptyDaemon} change={set("ptyDaemon")}
            hint="New terminals run in a background process instead of inside Tarn, so they can survive closing the window. Open terminals keep running where they are." />
        </Group>
        <Group title="Interaction">
          <SwitchField id="terminal-copy-on-select" label="Copy selection on release" disabled={off} mode={QT} value={t.copyOnSelect}
            change={set("copyOnSelect")} hint="Copies text to the clipboard as soon as the mouse is released over it." />
          <ChoiceField id="terminal-bell" label="Bell" disabled={off} mode={QT} value={t.bell} defaultValue={d.bell}
            choices={[{ label: "Nothing", value: "none" as const }, { label: "Flash the terminal", value: "visual" as const }]} change={set("bell")}
            hint="What happens when a program rings the terminal bell." />
          {isMacPlatform() && (
            <SwitchField id="terminal-option-as-meta" label="Option key as Meta" disabled={off} mode={QT} value={t.macOptionIsMeta}
              change={set("macOptionIsMeta")} hint="macOS only. Makes Option act as Alt, which Emacs and readline shortcuts use." />
          )}
          <SwitchField id="terminal-close-on-exit" label="Close tab when the program exits" disabled={off} mode={QT} value={t.closeOnExit}
            change={set("closeOnExit")} hint="Off keeps the last output on screen, so you can see why it stopped." />
          <SwitchField id="terminal-confirm-close" label="Confirm before closing a running tab" disabled={off} mode={QT} value={t.confirmClose}
            change={set("confirmClose")} hint="Asks before closing a tab whose process is still alive, even an idle shell." />
        </Group>
      </>
    );
  }
  return (
    <div className="settings-with-preview">
      <div>
        <Group title="Text">
          <ChoiceField id="terminal-font-family" label="Font" disabled={off} mode={QT} value={t.fontFamily} defaultValue={d.fontFamily}
            choices={FONT_CHOICES} custom={{ label: "Custom…", placeholder: "Comma-separated, like CSS" }} change={set("fontFamily")}
            hint="Tried before the bundled JetBrains Mono, so a Nerd Font here keeps your prompt icons." />
          <StepperField id="terminal-font-size" label="Font size" disabled={off} mode={QT} value={t.fontSize} defaultValue={d.fontSize}
            min={8} max={32} change={set("fontSize")} hint="Measured in pixels. Allowed range: 8–32." />
        </Group>
        <Group title="Colors">
          <ChoiceField id="terminal-color-scheme" label="Theme" disabled={off} mode={QT} value={t.colorScheme} defaultValue={d.colorScheme}
            choices={themes} change={set("colorScheme")}
            hint="The terminal's background. Its colours also become the text colours, unless you pick others below." />
          <ChoiceField id="terminal-text-colours" label="Text colours" disabled={off} mode={QT} value={t.textColorScheme}
            defaultValue={d.textColorScheme} choices={[{ label: "Same as the theme", value: null }, ...themes]} change={set("textColorScheme")}
            hint="The text colour and the normal and bright ANSI colours programs print with. Follows the theme unless you pick another one." />
        </Group>
        <details className="settings-fold">
          <summary>Restore appearance defaults</summary>
          <p className="hint">Resets the font, size, theme and text colours without affecting terminal behavior.</p>
          {restore.error && <p className="field-error" role="alert">{restore.error}</p>}
          <Button disabled={off || restore.busy || appearanceIsDefault(t, d)} onClick={() => void restore.run(restoreAppearance(d))}>
            Restore defaults
          </Button>
        </details>
      </div>
      <TerminalPreview config={snap.config} />
    </div>
  );
}

function WorktreesFolder({ snap, off }: { snap: ConfigSnapshot; off: boolean }) {
  const saved = snap.config.worktrees.directory ?? "";
  const [text, setText] = useState(saved);
  const [last, setLast] = useState(saved);
  if (saved !== last) {
    setLast(saved);
    setText(saved);
  }
  const f = useFieldSave({
    queued: true,
    notice: { saved: "Worktrees folder saved", undone: "Worktrees folder restored", changedAgain: "The worktrees folder has already changed again" },
  });
  const save = (value: string) => f.run((c) => ((c.worktrees.directory = value.trim() === "" ? null : value.trim()), c));
  const example = exampleDestination(text.trim(), homeFromConfigPath(snap.path));
  return (
    <SettingRow id="worktrees-directory" disabled={off}>
      <TextField id="worktrees-directory-input" label="Worktrees folder" inline value={text} placeholder="Next to each repository" disabled={off}
        error={f.error} onChange={(e) => setText(e.currentTarget.value)}
        beside={
          <div className="row">
            <Button disabled={off} onClick={() => shell.pickFolder("Choose the worktrees folder").then((p) => void (p && save(p)), (e) => toastError("Something went wrong", errorText(e)))}>
              Choose folder…
            </Button>
            <Button disabled={off || f.busy || text.trim() === saved} onClick={() => void save(text)}>Save folder</Button>
            {text !== "" && <Button disabled={off} onClick={() => setText("")}>Use default</Button>}
          </div>
        }
        hint={f.error ? undefined : "Applies to new worktrees only. Leave empty to create them next to each repository. Existing worktrees are not moved."} />
      <p className="hint">Example destination</p>
      <code className="example">{example ?? "Enter an absolute path or start with ~."}</code>
    </SettingRow>
  );
}

/// The launch arguments of one agent that is on: a switch, and the text while it is on.
function LaunchArgumentFields({ entry, snap, off }: { entry: AgentEntry; snap: ConfigSnapshot; off: boolean }) {
  const presets = useStore(catalogStore).presets;
  const h = entry.harness;
  const name = AGENT_NAMES[h];
  const value = snap.config.agents.launchArguments[h];
  const flag = presets.find((p) => p.harness === h)?.yolo ?? null;
  return (
    <div className="launch-arguments">
      <SwitchField id={`agent-arguments-on-${h}`} label={`Launch arguments for ${name}`} disabled={off} mode={Q} value={value !== undefined && value !== null}
        change={(on) => (x) => ((x.agents.launchArguments = withLaunchArguments(x.agents.launchArguments, h, on)), x)}
        hint={launchArgumentsHint(snap.config.agents.launchMode, flag)} />
      {value !== undefined && value !== null && (
        <SettingTextField id={`agent-arguments-${h}`} label={`Arguments for ${name}`} disabled={off} mode={Q} value={value}
          placeholder="For example: --model opus" format={(v) => v ?? ""}
          change={(v) => (x) => ((x.agents.launchArguments = { ...x.agents.launchArguments, [h]: (v ?? "").trim() }), x)} />
      )}
    </div>
  );
}

function Sections({ route, snap, ask }: { route: Route; snap: ConfigSnapshot; ask: Ask }) {
  const off = snap.fileBroken;
  const updatesUnsupported = useUpdateStatus()?.phase.kind === "unsupported";
  const c = snap.config;
  const d = snap.defaults;
  const D: SaveMode = { queued: false, shown: c };
  const mut = (fn: (c: AppConfig) => void) => (x: AppConfig) => (fn(x), x);
  switch (route.section) {
    case "overview":
      return <Overview />;
    case "terminal":
      return <TerminalSection tab={route.tab} snap={snap} off={off} />;
    case "projects":
      if (route.tab === "git") {
        return (
          <Group>
            <ChoiceField id="git-commit-agent" label="Commit message agent" disabled={off} mode={D} value={c.git.commitMessageAgent}
              defaultValue={d.git.commitMessageAgent} choices={[...COMMIT_AGENTS]} change={(v) => mut((x) => (x.git.commitMessageAgent = v))}
              hint="The agent CLI that writes a commit message from the staged changes. Automatic uses the first one installed: Claude Code, then Codex, then OpenCode." />
            <ChoiceField id="git-commit-style" label="Commit message style" disabled={off} mode={D} value={c.git.commitMessageStyle}
              defaultValue={d.git.commitMessageStyle} choices={[...COMMIT_STYLES]} change={(v) => mut((x) => (x.git.commitMessageStyle = v))}
              hint="How the message is written. Tarn's output rules always apply after this, so the message can still be read." />
            {c.git.commitMessageStyle === "custom" && (
              <SettingTextField id="git-commit-instructions" label="Custom instructions" multiline disabled={off} mode={D}
                value={c.git.commitMessageInstructions} placeholder="e.g. Write the subject in Portuguese, in the imperative mood."
                change={(v) => mut((x) => (x.git.commitMessageInstructions = v))}
                hint="Used when the style is Custom. Describe the format you want; Tarn adds its own output rules after your text." />
            )}
          </Group>
        );
      }
      return (
        <Group title="Worktree location">
          <WorktreesFolder snap={snap} off={off} />
        </Group>
      );
    case "agents":
      if (route.tab === "team") {
        return (
          <Group intro="Before a coordinator starts workers, it asks which agent and model they use, and picks each worker's worktree.">
            <SwitchField id="orchestration-enabled" label="Coordinate agents" disabled={off} mode={D} value={c.orchestration.enabled}
              change={(v) => mut((x) => (x.orchestration.enabled = v))}
              hint="A coordinator agent splits work into tasks and starts a worker for each one. While this is off, the orchestration tools refuse every call." />
            <SwitchField id="orchestration-release" label="Close finished workers" disabled={off} mode={D} value={c.orchestration.releaseFinishedWorkers}
              change={(v) => mut((x) => (x.orchestration.releaseFinishedWorkers = v))}
              hint="When the coordinator has heard a worker's report, the worker's terminal closes. The report stays with the coordinator; what the worker printed does not." />
          </Group>
        );
      }
      if (route.tab === "limits") {
        const u = c.usage;
        const providers = (claude: boolean, codex: boolean) => mut((x) => (x.usage.providers = [...(claude ? ["claude" as const] : []), ...(codex ? ["codex" as const] : [])]));
        const has = (p: "claude" | "codex") => u.providers.includes(p);
        return (
          <Group intro="How much of each AI plan you have used, shown in the footer. Tarn reads the numbers from the CLI you already use and sends nothing to a model.">
            <SwitchField id="usage-visible" label="Show in the footer" disabled={off} mode={D} value={u.visible} change={(v) => mut((x) => (x.usage.visible = v))} hint="Off also stops Tarn from reading the limits." />
            <h4>Plans</h4>
            <p className="hint">A plan shows when its CLI is installed and signed in.</p>
            <SwitchField id="usage-provider-claude" label="Claude Code" disabled={off} mode={D} value={has("claude")} change={(v) => providers(v, has("codex"))} hint="Its 5-hour and weekly windows." />
            <SwitchField id="usage-provider-codex" label="Codex" disabled={off} mode={D} value={has("codex")} change={(v) => providers(has("claude"), v)} hint="Its plan window." />
            <SwitchField id="usage-show-names" label="Show plan names" disabled={off} mode={D} value={u.showNames} change={(v) => mut((x) => (x.usage.showNames = v))} hint="Off leaves the mark, the bar and the number. The name stays in the details." />
            <ChoiceField id="usage-display" label="Percentages" disabled={off} mode={D} value={u.display} defaultValue={d.usage.display}
              choices={[{ label: "Used", value: "used" as const }, { label: "Left", value: "remaining" as const }]} change={(v) => mut((x) => (x.usage.display = v))} hint="Show how much is used, or how much is left." />
            <ChoiceField id="usage-layout" label="Footer layout" disabled={off} mode={D} value={u.layout} defaultValue={d.usage.layout}
              choices={[{ label: "Compact", value: "compact" as const }, { label: "Detailed", value: "detailed" as const }]} change={(v) => mut((x) => (x.usage.layout = v))}
              hint="Compact shows one number per plan. Detailed shows every window with its bar." />
            <StepperField id="usage-warn-at" label="Getting close at" disabled={off} mode={D} value={u.warnAt} defaultValue={d.usage.warnAt} min={1} max={u.criticalAt - 1}
              change={(v) => mut((x) => (x.usage.warnAt = v))} hint="From this share used, the bar warns." />
            <StepperField id="usage-critical-at" label="Almost used up at" disabled={off} mode={D} value={u.criticalAt} defaultValue={d.usage.criticalAt} min={u.warnAt + 1} max={100}
              change={(v) => mut((x) => (x.usage.criticalAt = v))} hint="From this share used, the bar shows its strongest warning." />
            <p className="hint">{`Calm below ${u.warnAt}%, getting close from ${u.warnAt}%, almost used up from ${u.criticalAt}%.`}</p>
          </Group>
        );
      }
      return (
        <>
        <Group title="Agents">
          <AgentSetup below={(e) => <LaunchArgumentFields entry={e} snap={snap} off={off} />} />
        </Group>
        <Group title="New agent sessions">
          <ChoiceField id="agents-launch-mode" label="Launch mode" disabled={off} mode={Q} value={c.agents.launchMode} defaultValue={d.agents.launchMode}
            choices={[{ label: "Manual", value: "manual" as const }, { label: "YOLO", value: "yolo" as const }]}
            confirm={{
              needed: (v) => v === "yolo",
              ask: () => ask("Start agents in YOLO mode?", "Each agent you have turned on starts without asking before it runs tools. Terminals opened from now on use it; sessions already running do not change.", "Turn on YOLO"),
              failure: "Could not update the agent settings",
            }}
            change={(v) => mut((x) => (x.agents.launchMode = v))}
            hint="Manual keeps each agent's permission prompts. YOLO starts every agent with the flag that skips them, after you confirm." />
        </Group>
        </>
      );
    case "bots":
      return (
        <Group intro="Bots are assistants you talk to in Tarn. Tarn runs them itself and talks to each provider directly. Sign in to a provider here.">
          <SwitchField id="bots-chatgpt-enabled" label="Use the ChatGPT plan" disabled={off} mode={D} value={c.bots.chatgpt.enabled} change={(v) => mut((x) => (x.bots.chatgpt.enabled = v))}
            hint="Bots may spend the ChatGPT plan you signed in with. Turning this on does not sign you in." />
          <ChatGptSignIn />
          <SwitchField id="bots-memory-capture" label="Remember what we talk about" disabled={off} mode={D} value={c.bots.memory.capture} change={(v) => mut((x) => (x.bots.memory.capture = v))}
            hint="Every few turns of a conversation, the bot's CLI reads the new messages once for facts worth keeping and files them in its memory. It uses a short call of your plan each time." />
          <SwitchField id="bots-decider-enabled" label="Let Jev choose who answers" disabled={off} mode={D} value={c.bots.decider.enabled} change={(v) => mut((x) => (x.bots.decider.enabled = v))}
            hint="Only for channels, and only for messages that name nobody with @. Without a key, channels pick as they did before." />
          <JevKey />
        </Group>
      );
    case "connections":
      return <div id="settings-connected-apps"><CatalogApps /></div>;
    case "browser":
      if (route.tab === "engine") {
        return (
          <>
            <EngineSettingsRow />
            <Group title="Memory">
              <ChoiceField id="browser-memory-limit" label="Memory for pages" disabled={off} mode={Q} value={c.browser.memoryLimitMib}
                defaultValue={d.browser.memoryLimitMib} choices={memoryChoices(c.browser.memoryLimitMib, d.browser.memoryLimitMib)}
                change={(v) => mut((x) => (x.browser.memoryLimitMib = v))}
                hint="The most memory the browser's pages may use together. A page that takes them over is stopped and says so; reload it to start it again. A change applies when the browser next starts or opens a page." />
            </Group>
          </>
        );
      }
      return (
        <Group title="Agent permissions">
          <ChoiceField id="browser-agent-access" label="What agents can do in the browser" disabled={off} mode={Q} value={c.browser.agentAccess}
            defaultValue={d.browser.agentAccess} choices={[...ACCESS_CHOICES]}
            confirm={{
              needed: (v) => v === "full",
              ask: () => ask("Allow full browser control?", "Enabled agents will be able to click, type and submit forms on allowed sites. Continue only if you want to grant that access to every enabled agent.", "Allow full control"),
              failure: "Could not change browser access",
            }}
            change={(v) => mut((x) => (x.browser.agentAccess = v))}
            hint="Agents you have turned on get the browser tools. Each agent works in its own tab, listed in the Browser panel. Read only lets them open and read pages but not click, type or choose." />
          <SettingTextField id="browser-allowed-sites" label="Sites agents may visit" multiline disabled={off} mode={Q} value={sitesText(c.browser.allowedSites)}
            format={(v) => v ?? ""} placeholder="example.com" change={(v) => mut((x) => (x.browser.allowedSites = parseSites(v ?? "")))}
            hint="One site per line, like example.com. A site includes its subdomains. Leave empty to allow any site." />
        </Group>
      );
    case "system":
      return (
        <Group title="Desktop notifications" intro="Tarn tells you through the system when an agent needs you or finishes, but only while its window is not in front. Your system must allow notifications for Tarn.">
          <SwitchField id="notifications-done" label="Agent finished" disabled={off} mode={D} value={c.notifications.onDone} change={(v) => mut((x) => (x.notifications.onDone = v))} hint="Notify when an agent finishes its work." />
          <SwitchField id="notifications-needs-you" label="Agent needs you" disabled={off} mode={D} value={c.notifications.onNeedsYou} change={(v) => mut((x) => (x.notifications.onNeedsYou = v))} hint="Notify when an agent waits for an answer or a permission." />
          <SwitchField id="notifications-update" label="New version available" disabled={off} mode={D} value={c.notifications.onUpdate} change={(v) => mut((x) => (x.notifications.onUpdate = v))} hint="Notify when a new version of Tarn is out, while the window is not in front." />
        </Group>
      );
    case "advanced":
      return (
        <>
          <Group title="Config file">
            <div id="settings-config-file">
              <p className="hint">Tarn reads these preferences from a file on this computer. Open it in your editor or copy its path.</p>
              <code className="path">{snap.path}</code>
              <div className="row">
                <OpenConfigButton />
                <Button disabled={!snap.path} onClick={() => shell.writeClipboard(snap.path).then(() => toastInfo("Config path copied"), () => toastError("Could not copy the config path"))}>
                  Copy path
                </Button>
              </div>
            </div>
          </Group>
          <Group title="Performance capture">
            <div id="settings-performance">
              <SwitchField id="performance-enabled" label="Enable performance capture" disabled={off} mode={Q} value={c.performance.enabled} change={(v) => mut((x) => (x.performance.enabled = v))}
                hint="Show the capture control in the status bar. Disabling it stops recording and any live connections." />
              <PerformanceSettings />
            </div>
          </Group>
        </>
      );
    case "updates":
      return (
        <Group>
          <UpdatesPanel ptyDaemon={c.terminal.ptyDaemon} />
          {/* Where no check can run it shows as off; the saved setting is left as it is. */}
          <SwitchField id="updates-automatic" label="Check automatically" disabled={off || updatesUnsupported} mode={D}
            value={!updatesUnsupported && c.updates.checkAutomatically} change={(v) => mut((x) => (x.updates.checkAutomatically = v))}
            hint={automaticHint(updatesUnsupported)} />
        </Group>
      );
  }
}

function OpenConfigButton() {
  return (
    <Button onClick={() => commands.openConfigFile().then(unwrapIpc).catch((e) => toastError("Could not open the config file", errorText(e)))}>
      Open config file
    </Button>
  );
}

let openTarget: ((target: string, route: Route) => void) | null = null;

function Overview() {
  const attention = needsAttention(useAgentCatalog());
  const items = [
    { label: "Terminal", text: sectionById("terminal").description, target: "terminal-font-family", route: firstRoute("terminal") },
    { label: "Worktrees folder", text: "Applies to new worktrees only. Leave empty to create them next to each repository. Existing worktrees are not moved.", target: "worktrees-directory", route: { section: "projects" as const, tab: "worktrees" } },
    { label: "Permissions", text: sectionById("browser").description, target: "browser-agent-access", route: { section: "browser" as const, tab: "access" } },
  ];
  return (
    <>
      <Group title="Common settings">
        <ul className="overview-list">
          {items.map((i) => (
            <li key={i.target}>
              <Button onClick={() => openTarget?.(i.target, i.route)}>
                <strong>{i.label}</strong>
                <span className="hint">{i.text}</span>
              </Button>
            </li>
          ))}
        </ul>
      </Group>
      <Group title="Needs attention">
        {attention.length === 0 ? (
          <p className="hint">Nothing needs attention right now.</p>
        ) : (
          <ul className="overview-list">
            {attention.map((a) => (
              <li key={a.harness}>
                <Button onClick={() => openTarget?.(`agent-${a.harness}`, { section: "agents", tab: "setup" })}>
                  <strong>{a.label}</strong>
                  <span className="hint">{a.text}</span>
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Group>
    </>
  );
}

function FileBanner({ snap }: { snap: ConfigSnapshot }) {
  if (!snap.fileBroken && snap.issues.length === 0) return null;
  return (
    <div className="file-banner" role="alert">
      <strong>{snap.fileBroken ? "The config file is not valid JSON" : "Some values in the config file were ignored"}</strong>
      {snap.fileBroken && <p>Fix it in your editor. Settings cannot be saved until then, and nothing in the file has been changed.</p>}
      <ul>
        {snap.issues.map((i, n) => (
          <li key={n}>
            {i.key ? `${i.key}: ` : ""}
            {i.message}
            {!snap.fileBroken && " (using the default)"}
          </li>
        ))}
      </ul>
      <p>
        Config file: <code>{snap.path}</code> <OpenConfigButton />
      </p>
    </div>
  );
}

export function SettingsView({ request, onClose, version }: { request?: Route | null; onClose: () => void; version?: string }) {
  const { snapshot } = useStore(settings.store);
  const [route, setRouteState] = useState<Route>(() => (lastRoute = request ?? lastRoute));
  const [query, setQuery] = useState("");
  const [sel, setSel] = useState(0);
  const heading = useRef<HTMLHeadingElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const page = useRef<HTMLDivElement>(null);
  const [confirmEl, ask] = useConfirm();
  const mac = isMacPlatform();

  const setRoute = (r: Route) => {
    lastRoute = r;
    setRouteState(r);
    setQuery("");
    contentRef.current?.scrollTo?.(0, 0);
  };

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    heading.current?.focus();
    return () => before?.focus?.();
  }, []);

  const reveal = (target: string, r: Route) => {
    setRoute(r);
    window.setTimeout(() => {
      let el = document.getElementById(target);
      if (!el && target === "git-commit-instructions") el = document.getElementById("git-commit-style");
      if (!el) return heading.current?.focus();
      el.classList.add("highlighted");
      window.setTimeout(() => el!.classList.remove("highlighted"), 2200);
      el.scrollIntoView?.({ block: "center" });
      const inner = el.querySelector<HTMLElement>("button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled])");
      (inner ?? el).focus();
    }, 0);
  };
  openTarget = reveal;

  // Escape leaves the search, then the view, wherever the focus is on it.
  const escape = () => (query ? setQuery("") : onClose());
  useEscapeOnBody(page, escape);

  const results = query.trim() ? searchSettings(query, mac) : [];
  const open = (e: SearchEntry) => reveal(e.target, { section: e.section, tab: e.tab });
  const section = sectionById(route.section);

  return (
    <div
      ref={page}
      className="settings-page"
      role="dialog"
      aria-modal="true"
      aria-label="Settings"
      data-settings-page
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          escape();
        } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") {
          e.preventDefault();
          searchRef.current?.focus();
          searchRef.current?.select();
        }
      }}
    >
      <header className="settings-header">
        <span className="product-mark" aria-hidden="true">◆</span>
        <h1>Settings</h1>
        <Button onClick={onClose}>Back to workspace <kbd>Esc</kbd></Button>
      </header>
      <div className="settings-layout">
        <nav className="settings-nav" aria-label="Settings sections">
          <TextField
            ref={searchRef}
            type="search"
            label="Search settings…"
            hideLabel
            aria-label="Search settings…"
            placeholder="Search settings…"
            value={query}
            onChange={(e) => {
              setQuery(e.currentTarget.value);
              setSel(0);
            }}
            onKeyDown={(e) => {
              if (!results.length) return;
              if (e.key === "ArrowDown") setSel((sel + 1) % results.length);
              else if (e.key === "ArrowUp") setSel((sel - 1 + results.length) % results.length);
              else if (e.key === "Enter") open(results[sel]);
              else return;
              e.preventDefault();
            }}
          />
          <span className="hint">{mac ? "⌘ K" : "Ctrl K"}</span>
          <Select className="settings-nav-narrow" label="Section" hideLabel value={route.section} options={SECTIONS.map((s) => ({ value: s.id, label: s.label }))}
            onChange={(e) => setRoute(firstRoute(e.currentTarget.value as Route["section"]))} />
          {(["__none", "Workspace", "Application"] as const).map((g) => (
            <div key={g} className="nav-group">
              {g !== "__none" && <h2>{g}</h2>}
              {SECTIONS.filter((s) => (s.group ?? "__none") === g).map((s) => (
                <Button key={s.id} type="button" aria-current={s.id === route.section ? "page" : undefined} onClick={() => setRoute(firstRoute(s.id))}>
                  {s.label}
                </Button>
              ))}
            </div>
          ))}
        </nav>
        <main className="settings-content" ref={contentRef}>
          {query.trim() ? (
            <>
              <h2 tabIndex={-1} ref={heading}>Search results</h2>
              <p className="hint">{`Settings matching “${query.trim()}”`}</p>
              {results.length === 0 ? (
                <EmptyState className="empty" text="No settings match this search. Try “font size”, “shell”, or “worktrees folder”." />
              ) : (
                <ul className="search-results" role="listbox" aria-label="Search results">
                  {results.map((r, i) => {
                    const value = snapshot ? resultValue(r.target, snapshot.config) : null;
                    return (
                      <li key={r.target} role="option" aria-selected={i === sel} onClick={() => open(r)}>
                        <strong>{r.label}</strong>
                        <span className="hint">{entryPlace(r)}</span>
                        {value !== null && <span className="value">{value}</span>}
                      </li>
                    );
                  })}
                </ul>
              )}
            </>
          ) : (
            <>
              <h2 tabIndex={-1} ref={heading}>{section.label}</h2>
              <p className="hint">{section.description}</p>
              <span className="badge" title="Applies to this installation of Tarn">Global settings</span>
              {section.tabs.length > 0 && (
                <div role="tablist" className="tabs">
                  {section.tabs.map((t) => (
                    <Button key={t.id} type="button" role="tab" aria-selected={t.id === route.tab} onClick={() => setRoute({ section: route.section, tab: t.id })}>
                      {t.label}
                    </Button>
                  ))}
                </div>
              )}
              {snapshot && <FileBanner snap={snapshot} />}
              {snapshot && <Sections key={`${route.section}/${route.tab}`} route={route} snap={snapshot} ask={ask} />}
            </>
          )}
        </main>
      </div>
      <footer className="settings-footer">
        <span>Local configuration</span>
        {version && <span>{`Tarn ${version}`}</span>}
      </footer>
      {confirmEl}
    </div>
  );
}
