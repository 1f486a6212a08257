// The plan limits at the left end of the footer: one entry per provider, each
// opening its detail panel. Polls while the settings show the limits.
import { useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import type { PlanUsage, PlanWindow, UsageConfig } from "../ipc/generated";
import { catalogStore, loadAgentCatalog } from "../agents/agent_catalog";
import { useStore } from "../lib/store";
import { settings } from "../settings/settings_store";
import { BrandMark } from "./BrandMark";
import {
  ageText, barFill, busiestWindow, displayName, duration, markAt, paceLine, planName, resetText, shareText, shortLabel,
  SIGN_IN_HINT, signInText, SOURCE_LINE, spokenLabel, tone, TONE_WORDS, untilReset, windowLabel,
} from "./plan_limits";
import { planUsageStore, refresh } from "./plan_usage_store";
import "./plan_limits.css";

const POLL_MS = 300_000;
const CLOCK_MS = 30_000;

const nowSecs = () => Math.floor(Date.now() / 1000);

/// Reads at once whenever the key gets a value, then every five minutes
/// (not while the page is hidden) and on each window focus.
function usePolling(key: string | null) {
  useEffect(() => {
    if (key === null) return;
    void refresh(false);
    const tick = window.setInterval(() => {
      if (document.visibilityState === "visible") void refresh(false);
    }, POLL_MS);
    const onFocus = () => void refresh(false);
    window.addEventListener("focus", onFocus);
    return () => {
      window.clearInterval(tick);
      window.removeEventListener("focus", onFocus);
    };
  }, [key]);
}

function useClock(): number {
  const [now, setNow] = useState(nowSecs);
  useEffect(() => {
    const tick = window.setInterval(() => setNow(nowSecs()), CLOCK_MS);
    return () => window.clearInterval(tick);
  }, []);
  return now;
}

function Bar({ w, usage, marks }: { w: PlanWindow; usage: UsageConfig; marks?: boolean }) {
  const t = tone(w.usedPercent, usage);
  return (
    <span className="plan-bar" data-tone={t}>
      <span className="plan-bar-fill" style={{ width: `${barFill(w.usedPercent, usage.display) * 100}%` }} />
      {marks && (
        <>
          <span className="plan-bar-mark" style={{ left: `${markAt(usage.warnAt, usage.display)}%` }} />
          <span className="plan-bar-mark" style={{ left: `${markAt(usage.criticalAt, usage.display)}%` }} />
        </>
      )}
    </span>
  );
}

function Share({ w, usage }: { w: PlanWindow; usage: UsageConfig }) {
  return (
    <span className="plan-share" data-tone={tone(w.usedPercent, usage)}>
      {shareText(w.usedPercent, usage.display)}
    </span>
  );
}

function EntrySummary({ entry, usage, now }: { entry: PlanUsage; usage: UsageConfig; now: number }) {
  if (entry.state === "signInNeeded") return <span>Sign in</span>;
  if (entry.state === "unavailable") return <span>Unavailable</span>;
  if (usage.layout === "detailed") {
    return (
      <>
        {entry.windows.map((w, i) => (
          <span className="plan-window" key={i}>
            <span className="plan-short">{shortLabel(w)}</span>
            <Bar w={w} usage={usage} />
            <Share w={w} usage={usage} />
          </span>
        ))}
      </>
    );
  }
  const w = busiestWindow(entry.windows);
  if (!w) return null;
  const left = untilReset(w, now);
  return (
    <span className="plan-window">
      <Bar w={w} usage={usage} />
      <Share w={w} usage={usage} />
      {left !== null && left >= 60 && <span className="plan-reset">{` · ${duration(left)}`}</span>}
    </span>
  );
}

function WindowDetail({ w, usage, now }: { w: PlanWindow; usage: UsageConfig; now: number }) {
  const t = tone(w.usedPercent, usage);
  const share = shareText(w.usedPercent, usage.display);
  const pace = paceLine(w, now);
  return (
    <div className="plan-detail-window" data-tone={t}>
      <div className="plan-detail-row">
        <span>{windowLabel(w)}</span>
        <span className="plan-muted">{resetText(w, now)}</span>
      </div>
      <div className="plan-detail-row">
        <Share w={w} usage={usage} />
        {TONE_WORDS[t] && <span className="plan-tone-words" data-tone={t}>{TONE_WORDS[t]}</span>}
      </div>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(barFill(w.usedPercent, usage.display) * 100)}
        aria-valuetext={share}
        aria-label={windowLabel(w)}
      >
        <Bar w={w} usage={usage} marks />
      </div>
      {pace && <div className="plan-muted">{pace}</div>}
    </div>
  );
}

function DetailPanel({ entry, name, usage, now }: { entry: PlanUsage; name: string; usage: UsageConfig; now: number }) {
  const plan = planName(entry.plan);
  return (
    <div className="plan-detail" role="dialog" aria-label={name} data-plan-detail={entry.harness}>
      <div className="plan-detail-row">
        <span className="plan-detail-title">
          <BrandMark harness={entry.harness} /> {name}
        </span>
        <button type="button" className="plan-refresh" aria-label="Refresh plan limits" title="Refresh plan limits"
          onClick={() => void refresh(true)}>
          <RefreshCw size={12} aria-hidden="true" />
        </button>
      </div>
      {plan && <div className="plan-name">{plan}</div>}
      <div className="plan-muted">{`Read ${ageText(entry.observedAt, now)}`}</div>
      {entry.state === "ready" && entry.windows.map((w, i) => <WindowDetail key={i} w={w} usage={usage} now={now} />)}
      {entry.state === "signInNeeded" && (
        <>
          <p>{signInText(name)}</p>
          {SIGN_IN_HINT[entry.harness] && <p className="plan-muted">{SIGN_IN_HINT[entry.harness]}</p>}
        </>
      )}
      {entry.state === "unavailable" && (
        <>
          <p className="plan-detail-title">Limits could not be read</p>
          {entry.reason && <p className="plan-muted" data-plan-reason>{entry.reason}</p>}
          <button type="button" onClick={() => void refresh(true)}>Try again</button>
        </>
      )}
      {SOURCE_LINE[entry.harness] && <p className="plan-muted">{SOURCE_LINE[entry.harness]}</p>}
    </div>
  );
}

/// The open detail panel closes as a popover does: on Escape, on its entry
/// button and on a press anywhere outside its entry. Focus that would be lost
/// with the panel goes back to the entry button; a press that put it on
/// something else leaves it there.
function usePopover() {
  const [open, setOpen] = useState<string | null>(null);
  const boxes = useRef(new Map<string, HTMLElement>());
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (open === null) return;
    const box = boxes.current.get(open);
    const close = (e: MouseEvent) => !box?.contains(e.target as Node) && setOpen(null);
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  useEffect(() => {
    const closed = shown.current;
    shown.current = open;
    if (open !== null || closed === null) return;
    const button = buttons.current.get(closed);
    const focus = document.activeElement;
    const lost = !focus || focus === document.body || !!boxes.current.get(closed)?.contains(focus);
    if (button?.isConnected && lost) button.focus();
  }, [open]);
  const keep = <T extends HTMLElement>(refs: Map<string, T>, key: string) => (el: T | null) => {
    if (el) refs.set(key, el);
    else refs.delete(key);
  };
  return {
    open,
    setOpen,
    boxRef: (key: string) => keep(boxes.current, key),
    buttonRef: (key: string) => keep(buttons.current, key),
  };
}

export function PlanLimits() {
  const usage = useStore(settings.store).snapshot?.config.usage ?? null;
  const { entries } = useStore(planUsageStore);
  const { presets } = useStore(catalogStore);
  // Each program's name comes from the agent catalog, which no other view may have read yet.
  useEffect(() => {
    if (catalogStore.get().kind === "idle") void loadAgentCatalog();
  }, []);
  const { open, setOpen, boxRef, buttonRef } = usePopover();
  const now = useClock();
  usePolling(usage?.visible ? usage.providers.join(",") : null);

  if (!usage?.visible || !entries || entries.length === 0) return null;
  return (
    <div className="plan-limits" role="group" aria-label="Plan limits"
      onKeyDown={(e) => {
        if (e.key === "Escape" && open !== null) {
          e.stopPropagation();
          setOpen(null);
        }
      }}>
      {entries.map((entry) => {
        const name = displayName(entry.harness, presets);
        return (
          <div className="plan-entry-box" key={entry.harness} ref={boxRef(entry.harness)}>
            <button type="button" className="plan-entry" data-plan-entry={entry.harness} data-state={entry.state}
              ref={buttonRef(entry.harness)}
              aria-label={spokenLabel(entry, name, usage.display, now)} aria-expanded={open === entry.harness}
              onClick={() => setOpen(open === entry.harness ? null : entry.harness)}>
              <BrandMark harness={entry.harness} />
              {usage.showNames && <span className="plan-entry-name">{name}</span>}
              <EntrySummary entry={entry} usage={usage} now={now} />
            </button>
            {open === entry.harness && <DetailPanel entry={entry} name={name} usage={usage} now={now} />}
          </div>
        );
      })}
    </div>
  );
}
