// The branch's latest commits, newest first, with pushed marks when the
// branch has an upstream (without one nothing is known of the remote, and
// every commit would read "not pushed"); opening one lists its files, and a
// file opens its diff against the commit's parent.
import { useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { changesCommands, type CommitEntry, type CommitFile } from "./changes_api";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";

export function HistoryList(props: {
  worktreePath: string;
  commits: CommitEntry[];
  /// The branch has an upstream to compare with.
  marksPushed: boolean;
  onOpenFile: (file: CommitFile, hash: string) => void;
}) {
  const [open, setOpen] = useState<string | null>(null);
  const [files, setFiles] = useState<Record<string, CommitFile[]>>({});
  const toggle = async (hash: string) => {
    setOpen((o) => (o === hash ? null : hash));
    if (files[hash]) return;
    try {
      const list = await changesCommands.commitFiles(props.worktreePath, hash);
      setFiles((f) => ({ ...f, [hash]: list }));
    } catch (e) {
      toastError("Could not list the commit's files", errorText(e));
    }
  };
  if (props.commits.length === 0) return <EmptyState text="No commits yet." />;
  return (
    <ul className="history" aria-label="History">
      {props.commits.map((c) => (
        <li key={c.hash} data-commit={c.shortHash}>
          <Button className="commit-row" aria-expanded={open === c.hash} onClick={() => void toggle(c.hash)}>
            <span className="commit-subject">{c.subject}</span>
            <span className="commit-meta">
              {c.shortHash} · {c.author} · {new Date(c.timestamp * 1000).toLocaleString()}
            </span>
            {props.marksPushed && (
              <span className={c.pushed ? "pushed" : "unpushed"} data-pushed={c.pushed}>
                {c.pushed ? "pushed" : "not pushed"}
              </span>
            )}
          </Button>
          {open === c.hash && (
            <ul className="commit-files">
              {(files[c.hash] ?? []).map((f) => (
                <li key={f.path}>
                  <Button variant="link" onClick={() => props.onOpenFile(f, c.hash)}>
                    {f.originalPath ? `${f.originalPath} → ${f.path}` : f.path}
                  </Button>{" "}
                  <span className="kind">{f.kind}</span>
                  {f.lines && <span className="lines"> +{f.lines.added} −{f.lines.removed}</span>}
                </li>
              ))}
              {files[c.hash]?.length === 0 && <li className="hint">No files.</li>}
            </ul>
          )}
        </li>
      ))}
    </ul>
  );
}
