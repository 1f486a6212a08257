// The editor of one worktree file: text in CodeMirror, saved with the hash of
// its last read so another writer's change is never overwritten unasked;
// images shown as pictures. Loaded on demand with its editor.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { Annotation, Compartment, EditorState, Transaction } from "@codemirror/state";
import { EditorView, keymap, lineNumbers } from "@codemirror/view";
import { IpcRequestError, errorText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { toastError } from "../toasts/toasts";
import { isImagePath, touchesFile } from "./file_paths";
import { lineSeparatorOf, onDiskRead, onSaveConflict, onSaved, startSession, type TextSession } from "./file_session";
import { filesCommands, type FileImage, type WorktreeChanged } from "./files_api";
import { editorEdited, requestOpen, setEditorSaver, type OpenFile } from "./files_store";
import { Button, IconButton } from "../components/Button";

type Shown = { kind: "loading" } | { kind: "text" } | { kind: "image"; image: FileImage } | { kind: "error"; text: string };

// Marks the text put in from the disk: no edit of the person's.
const fromDisk = Annotation.define<boolean>();

// The file's own line breaks, so a save changes only what was typed.
const separatorOf = (breaks: string) => EditorState.lineSeparator.of(breaks);

/// Mounted once per opened file: a rename changes `file.path` under the same editor.
export default function FileEditor({ file, hidden }: { file: OpenFile; hidden: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  const [separator] = useState(() => new Compartment());
  const view = useRef<EditorView | null>(null);
  const session = useRef<TextSession | null>(null);
  const [shown, setShown] = useState<Shown>({ kind: "loading" });
  const [edited, setEdited] = useState(false);
  const [offer, setOffer] = useState(false);
  const [saving, setSaving] = useState(false);
  const editedRef = useRef(false);
  const saveRef = useRef<(overwrite: boolean) => void>(() => undefined);

  const setSession = (next: TextSession) => {
    session.current = next;
    setOffer(next.offer !== null);
  };
  const markEdited = (value: boolean) => {
    editedRef.current = value;
    setEdited(value);
    editorEdited.set(value);
  };
  // The text as the disk holds it; the first one, put into the empty view, is no step to undo.
  const replaceText = (text: string, undoable = true) => {
    const v = view.current;
    if (v) {
      // Set before the text goes in, which it splits; most files keep the view's own.
      const breaks = lineSeparatorOf(text);
      if (v.state.lineBreak !== breaks) v.dispatch({ effects: separator.reconfigure(separatorOf(breaks)) });
      v.dispatch({
        changes: { from: 0, to: v.state.doc.length, insert: text },
        annotations: [fromDisk.of(true), ...(undoable ? [] : [Transaction.addToHistory.of(false)])],
      });
    }
    markEdited(false);
  };

  // Opens the file; the view lives as long as this file is open, renamed or
  // not. The read leaves with the click, not after the next frame is drawn,
  // and the view is made, empty and unseen, while the text is on its way: its
  // styles, gutter and line height are settled by the time the text comes,
  // so the text is laid out and drawn once, in the frame after it arrives.
  useLayoutEffect(() => {
    let gone = false;
    setShown({ kind: "loading" });
    markEdited(false);
    setOffer(false);
    if (isImagePath(file.path)) {
      filesCommands.image(file.worktreePath, file.path).then(
        (image) => !gone && setShown({ kind: "image", image }),
        (e) => !gone && setShown({ kind: "error", text: errorText(e) }),
      );
      return () => void (gone = true);
    }
    filesCommands.read(file.worktreePath, file.path).then(
      (text) => {
        if (gone) return;
        setSession(startSession(text));
        replaceText(text.content, false);
        setShown({ kind: "text" });
      },
      (e) => !gone && setShown({ kind: "error", text: errorText(e) }),
    );
    try {
      view.current = new EditorView({
        parent: host.current!,
        state: EditorState.create({
          extensions: [
            separator.of(separatorOf("\n")),
            lineNumbers(),
            history(),
            keymap.of([{ key: "Mod-s", preventDefault: true, run: () => (saveRef.current(false), true) }, ...defaultKeymap, ...historyKeymap]),
            EditorView.updateListener.of((u) => {
              if (u.docChanged && session.current && !u.transactions.some((t) => t.annotation(fromDisk)))
                markEdited(u.state.sliceDoc() !== session.current.saved);
            }),
          ],
        }),
      });
    } catch (e) {
      gone = true;
      setShown({ kind: "error", text: errorText(e) });
    }
    return () => {
      gone = true;
      view.current?.destroy();
      view.current = null;
      session.current = null;
      editorEdited.set(false);
    };
  }, []);

  // Rejects when nothing was written; a refusal for a change on disk leaves the offer shown.
  const write = useCallback(async (overwrite: boolean) => {
    const v = view.current;
    const s = session.current;
    if (!v || !s) throw new Error(`${file.path} is not open as text`);
    const content = v.state.sliceDoc();
    setSaving(true);
    try {
      setSession(onSaved(await filesCommands.write(file.worktreePath, file.path, content, overwrite ? null : s.hash)));
      markEdited(v.state.sliceDoc() !== content);
    } catch (e) {
      if (e instanceof IpcRequestError && e.kind === "fileChanged") setSession(onSaveConflict(s));
      throw e;
    } finally {
      setSaving(false);
    }
  }, [file.worktreePath, file.path]);
  const save = useCallback(async (overwrite: boolean) => {
    try {
      await write(overwrite);
    } catch (e) {
      if (!(e instanceof IpcRequestError && e.kind === "fileChanged")) toastError(`Could not save ${file.path}`, errorText(e));
    }
  }, [write, file.path]);
  saveRef.current = (overwrite) => void save(overwrite);
  const writeRef = useRef(write);
  writeRef.current = write;
  useEffect(() => {
    setEditorSaver(() => writeRef.current(false));
    return () => setEditorSaver(null);
  }, []);

  const reload = useCallback(async () => {
    try {
      const text = await filesCommands.read(file.worktreePath, file.path);
      setSession(startSession(text));
      replaceText(text.content);
    } catch (e) {
      toastError(`Could not read ${file.path}`, errorText(e));
    }
  }, [file.worktreePath, file.path]);

  // The watcher names the file's folder: read it and compare with what the editor started from.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void shell.listen("worktree-changed", (payload) => {
      const change = payload as WorktreeChanged;
      if (change.worktreePath !== file.worktreePath || !touchesFile(file.path, change) || !session.current) return;
      filesCommands.read(file.worktreePath, file.path).then((disk) => {
        if (gone || !session.current) return;
        const seen = onDiskRead(session.current, disk, editedRef.current);
        setSession(seen.session);
        if (seen.reload) replaceText(disk.content);
      }, () => undefined);
    }).then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [file.worktreePath, file.path]);

  return (
    <section className="file-editor" hidden={hidden} aria-label={`Editor: ${file.path}`} data-file-editor={file.path}>
      <header className="file-editor-head">
        <span className="file-title">{file.path}{edited && " •"}</span>
        {shown.kind === "text" && (
          <Button variant="primary" disabled={saving} onClick={() => void save(false)}>{saving ? "Saving…" : "Save"}</Button>
        )}
        <IconButton icon={X} label="Close the editor" onClick={() => requestOpen(null)} />
      </header>
      {offer && (
        <div className="file-offer" role="alert" data-file-offer>
          <span>{file.path} changed on disk since it was opened.</span>
          <Button onClick={() => void reload()}>Reload</Button>
          <Button variant="danger" onClick={() => void save(true)}>Overwrite</Button>
        </div>
      )}
      {shown.kind === "error" && <p className="field-error" role="alert">{shown.text}</p>}
      {shown.kind === "image" && (
        <div className="file-editor-body">
          <img className="file-image" alt={file.path} src={`data:${shown.image.mime};base64,${shown.image.data}`} />
        </div>
      )}
      {/* Laid out while loading, unseen, so the view is measured before its text comes; the hint sits over it. */}
      <div className="file-editor-text" hidden={shown.kind !== "text" && shown.kind !== "loading"}>
        <div ref={host} className="file-editor-body" data-loading={shown.kind === "loading" || undefined} />
        {shown.kind === "loading" && <p className="hint file-editor-opening">Opening {file.path}…</p>}
      </div>
    </section>
  );
}
