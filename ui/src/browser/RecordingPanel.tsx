// The recording panel of the tab shown in the main view: the person records
// what they do on a tab they hold, reviews the steps as Markdown, copies them
// or saves them as a skill of a bot, and shares the tab with the agent again.
import { useEffect, useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import type { BrowserPageInfo } from "./browser_api";
import {
  discardRecording, loadRecording, recordingStore, saveSkill, sharePage, startRecording, stopRecording,
} from "./recording_store";
import "./recording.css";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";

function ShareNotice({ page, busy }: { page: number; busy: boolean }) {
  return (
    <div className="recording-share" data-agent-reads="false">
      <p className="hint">
        The agent cannot read this tab now: you typed in it, navigated it or took it over. It can again once it
        opens a page of its own, or once you share the page.
      </p>
      <Button disabled={busy} onClick={() => void sharePage(page)}>Share this page with the agent</Button>
    </div>
  );
}

function SaveForm({ page, markdown, tabBot, busy }: { page: number; markdown: string; tabBot: string | null; busy: boolean }) {
  const [body, setBody] = useState(markdown);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [bot, setBot] = useState("");
  const [copied, setCopied] = useState<string | null>(null);
  // A click named after the stop completes the draft; edits made meanwhile are kept.
  const [shown, setShown] = useState(markdown);
  useEffect(() => {
    if (markdown === shown) return;
    setBody((b) => (b === shown ? markdown : b));
    setShown(markdown);
  }, [markdown, shown]);
  const copy = async () => {
    try {
      await shell.writeClipboard(body);
      setCopied("Copied the steps.");
    } catch (e) {
      setCopied(`Could not copy the steps: ${errorText(e)}`);
    }
  };
  const save = () =>
    void saveSkill(page, { bot: tabBot ?? (bot.trim() === "" ? null : bot.trim()), name: name.trim(), description, body });
  return (
    <form className="recording-draft" onSubmit={(e) => { e.preventDefault(); save(); }}>
      <TextField multiline className="recording-field" label="Recorded steps" aria-label="Recorded steps" rows={10} spellcheck={false} value={body} onChange={(e) => setBody(e.currentTarget.value)} />
      <div className="row">
        <Button onClick={() => void copy()}>Copy steps</Button>
        <Button disabled={busy} onClick={() => void discardRecording(page)}>Discard</Button>
        {copied && <span className="hint" role="status">{copied}</span>}
      </div>
      <p className="hint">Save the steps as a skill a bot can follow. Nothing is saved until you do.</p>
      <TextField className="recording-field" label="Skill name" aria-label="Skill name" placeholder="lowercase-with-hyphens" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      <TextField className="recording-field" label="Description" aria-label="Description" placeholder="What the skill does" value={description} onChange={(e) => setDescription(e.currentTarget.value)} />
      {tabBot === null ? (
        <TextField className="recording-field" label="Bot" aria-label="Bot" placeholder="The id of the bot that keeps the skill" value={bot} onChange={(e) => setBot(e.currentTarget.value)} />
      ) : (
        <p className="hint">The skill goes to the bot {tabBot}, whose tab this is.</p>
      )}
      <Button type="submit" disabled={busy}>Save as a bot skill</Button>
    </form>
  );
}

/// `tab`: the page the main view shows, when it belongs to the selected worktree.
export function RecordingPanel({ tab }: { tab: BrowserPageInfo | null }) {
  const { page, recording, busy, error, saved } = useStore(recordingStore);
  const id = tab?.id ?? null;
  const holder = tab?.holder;
  const url = tab?.url;
  const loading = tab?.loading;
  // No event tells of a new recording state: read it when the tab's holder or address changes.
  useEffect(() => {
    if (id !== null) void loadRecording(id);
  }, [id, holder, url, loading]);
  if (tab === null || page !== tab.id) return null;
  const status = recording?.status ?? "idle";
  const held = tab.holder === "person";
  return (
    <section className="recording-panel" aria-label="Step recording" data-recording-panel data-status={status}>
      <header className="row">
        <h3>Steps</h3>
        {status === "recording" && <span className="recording-dot" role="status">Recording your steps…</span>}
      </header>
      {status !== "recording" && (held ? (
        <div className="row">
          <Button disabled={busy} onClick={() => void startRecording(tab.id)}>Record steps</Button>
          <span className="hint">Only the kind of each step is kept: not what you type, paste or see.</span>
        </div>
      ) : (
        status === "idle" && <p className="hint">Take this tab over to record the steps you do on it.</p>
      ))}
      {status === "recording" && (
        <Button disabled={busy} onClick={() => void stopRecording(tab.id)}>Stop recording</Button>
      )}
      {recording?.markdown != null && (
        <SaveForm page={tab.id} markdown={recording.markdown} tabBot={recording.bot} busy={busy} />
      )}
      {saved && (
        <p role="status" className="recording-saved">
          Saved {saved.name} to the skills of {saved.bot}: {saved.skills.map((s) => s.name).join(", ")}.
        </p>
      )}
      {recording && !recording.agentReadsPage && <ShareNotice page={tab.id} busy={busy} />}
      {error && <p role="alert" className="field-error">{error}</p>}
    </section>
  );
}
