// The bot's home in its drawer: the instructions, the memory with how much of
// it loads each turn, the memory topics and the published reports. A save
// names the revision the edit began from, so a change made meanwhile (by the
// bot, its memory capture or another window) is shown as a conflict, never overwritten.
import { useCallback, useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Select, TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useFirstRead } from "./drawer_reads";
import { homeApi, HomeFailureError, onReportPublished, type BotHomeFile, type BotHomeIndex, type MemoryView } from "./home_api";

type Status = { kind: "saved" } | { kind: "conflict"; text: string } | { kind: "error"; text: string } | null;

const fileKey = (file: BotHomeFile): string => {
  switch (file.kind) {
    case "topic": return `topic:${file.name}`;
    case "report": return `report:${file.name}:${file.version}`;
    default: return file.kind;
  }
};

function homeFiles(index: BotHomeIndex | null): { file: BotHomeFile; label: string }[] {
  const files: { file: BotHomeFile; label: string }[] = [
    { file: { kind: "instructions" }, label: "Instructions" },
    { file: { kind: "memory" }, label: "Memory" },
  ];
  for (const topic of index?.topics ?? []) files.push({ file: { kind: "topic", name: topic.name }, label: `Topic: ${topic.title}` });
  for (const report of index?.reports ?? []) {
    for (const version of report.versions) {
      files.push({ file: { kind: "report", name: report.name, version }, label: `Report: ${report.name} (version ${version})` });
    }
  }
  return files;
}

const lineCount = (n: number) => (n === 1 ? "1 line" : `${n} lines`);

function loadText(view: MemoryView): string {
  if (view.lines === 0) return "The memory is empty.";
  const limits = `at most ${view.maxLines} lines and ${view.maxBytes} bytes load`;
  return view.loadedLines === view.lines
    ? `${lineCount(view.lines)}: all of it loads into each turn (${limits}).`
    : `${lineCount(view.lines)}: only the first ${view.loadedLines} load into each turn (${limits}).`;
}

/// The Home section of the bot drawer.
export function HomeView({ bot }: { bot: string }) {
  const [index, setIndex] = useState<BotHomeIndex | null>(null);
  const [file, setFile] = useState<BotHomeFile>({ kind: "memory" });
  const [revision, setRevision] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  // Undefined until the first read answers.
  const [memory, setMemory] = useState<MemoryView | null | undefined>(undefined);
  const [status, setStatus] = useState<Status>(null);
  const [busy, setBusy] = useState(false);

  const refreshMemory = useCallback(() => {
    homeApi.memory(bot).then(setMemory, () => setMemory(null));
  }, [bot]);

  const open = useCallback(async (next: BotHomeFile) => {
    setFile(next);
    setStatus(null);
    setRevision(null);
    try {
      const doc = await homeApi.read(bot, next);
      setDraft(doc?.text ?? "");
      setRevision(doc?.revision ?? null);
    } catch (e) {
      setDraft("");
      setStatus({ kind: "error", text: errorText(e) });
    }
    if (next.kind === "memory") refreshMemory();
  }, [bot, refreshMemory]);

  useEffect(() => {
    const list = () => homeApi.list(bot).then((found) => setIndex(found ?? null), () => setIndex(null));
    void list();
    void open({ kind: "memory" });
    return onReportPublished((published) => { if (published === bot) void list(); });
  }, [bot, open]);

  const save = async () => {
    if (revision === null) return;
    setBusy(true);
    try {
      const doc = await homeApi.save(bot, file, revision, draft);
      setDraft(doc.text);
      setRevision(doc.revision);
      setStatus({ kind: "saved" });
      if (file.kind === "memory") refreshMemory();
    } catch (e) {
      if (e instanceof HomeFailureError && e.kind === "conflict") setStatus({ kind: "conflict", text: e.message });
      else setStatus({ kind: "error", text: errorText(e) });
    }
    setBusy(false);
  };

  useFirstRead(memory !== undefined);
  const files = homeFiles(index);
  const readOnly = file.kind === "report";
  return (
    <section className="drawer-section" aria-label="Home">
      <h3>Home</h3>
      <Select
        label="Document"
        options={files.map((f) => ({ value: fileKey(f.file), label: f.label }))}
        value={fileKey(file)}
        onChange={(e) => {
          const chosen = files.find((f) => fileKey(f.file) === e.currentTarget.value);
          if (chosen) void open(chosen.file);
        }}
      />
      {/* The line of the memory's load, held while it is first read. */}
      {file.kind === "memory" && memory === undefined && <p className="hint">Loading…</p>}
      {file.kind === "memory" && memory && <p className="hint" aria-label="Memory load">{loadText(memory)}</p>}
      <TextField
        multiline
        label={files.find((f) => fileKey(f.file) === fileKey(file))?.label ?? "Document"}
        rows={10}
        value={draft}
        readOnly={readOnly}
        onChange={(e) => { setDraft(e.currentTarget.value); setStatus(null); }}
      />
      {!readOnly && (
        <div className="drawer-actions">
          <Button disabled={busy || revision === null} onClick={() => void save()}>Save document</Button>
          {status?.kind === "saved" && <span className="form-status" role="status">Saved</span>}
        </div>
      )}
      {status?.kind === "conflict" && (
        <div className="field-error" role="alert" aria-label="Save conflict">
          <p>{status.text}</p>
          <Button variant="quiet" onClick={() => void open(file)}>Reload document</Button>
        </div>
      )}
      {status?.kind === "error" && <p className="field-error" role="alert">{status.text}</p>}
    </section>
  );
}
