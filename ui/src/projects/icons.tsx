import { useEffect, useState } from "react";
import { commands, type Repo, type SidebarIconKind } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { createStore, useStore } from "../lib/store";
import { Dialog } from "../components/Dialog";
import { panelDialog } from "./instance";
import { Button } from "../components/Button";

// Known icons per "kind:id": base64 PNG, or null for the default icon.
export const iconStore = createStore<Record<string, string | null>>({});
const inFlight = new Set<string>();
const queued: Record<SidebarIconKind, Set<string>> = { project: new Set(), host: new Set() };
let flushScheduled = false;

type GetIcons = (kind: SidebarIconKind, ids: string[]) => Promise<Record<string, string>>;
let getIcons: GetIcons = (k, ids) => commands.sidebarIconsGet(k, ids).then(unwrapIpc);
export function setIconFetcher(fn: GetIcons) {
  getIcons = fn;
}

/// Asks for an icon; requests made in the same turn are fetched together, 32 at a time.
export function requestIcon(kind: SidebarIconKind, id: string): void {
  const key = `${kind}:${id}`;
  if (key in iconStore.get() || inFlight.has(key)) return;
  queued[kind].add(id);
  if (flushScheduled) return;
  flushScheduled = true;
  queueMicrotask(flushIcons);
}

export function flushIcons(): Promise<void> {
  flushScheduled = false;
  const jobs: Promise<void>[] = [];
  for (const kind of ["project", "host"] as SidebarIconKind[]) {
    const ids = [...queued[kind]].filter((id) => !inFlight.has(`${kind}:${id}`) && !(`${kind}:${id}` in iconStore.get()));
    queued[kind].clear();
    for (let i = 0; i < ids.length; i += 32) {
      const chunk = ids.slice(i, i + 32);
      chunk.forEach((id) => inFlight.add(`${kind}:${id}`));
      jobs.push(
        getIcons(kind, chunk)
          .then((got) => iconStore.set((m) => ({ ...m, ...Object.fromEntries(chunk.map((id) => [`${kind}:${id}`, got[id] ?? null])) })))
          .catch(() => undefined)
          .finally(() => chunk.forEach((id) => inFlight.delete(`${kind}:${id}`))),
      );
    }
  }
  return Promise.all(jobs).then(() => undefined);
}

export function setIcon(kind: SidebarIconKind, id: string, png: string | null) {
  iconStore.set((m) => ({ ...m, [`${kind}:${id}`]: png }));
}

export function ProjectIcon({ repo }: { repo: Repo }) {
  return <SidebarIcon kind="project" id={repo.id} name={repo.name} />;
}

const MAX_BYTES = 5_242_880;
const MAX_SIDE = 4096;

/// Checks the first bytes: PNG, JPEG or WebP.
export function sniffImage(bytes: Uint8Array): boolean {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((b, i) => bytes[i] === b);
  const jpeg = bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
  const txt = (a: number, b: number) => String.fromCharCode(...bytes.slice(a, b));
  return png || jpeg || (txt(0, 4) === "RIFF" && txt(8, 12) === "WEBP");
}

/// Turns a chosen file into the base64 of a 96 by 96 PNG, or throws the text to show.
export async function squareIcon(file: File): Promise<string> {
  if (file.type && !["image/png", "image/jpeg", "image/webp"].includes(file.type)) throw new Error("Choose a PNG, JPG or WebP image.");
  if (file.size > MAX_BYTES) throw new Error("Choose an image under 5 MB and no larger than 4,096 pixels per side.");
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length === 0) throw new Error("Tarn couldn't read this image. Try another file.");
  if (!sniffImage(bytes)) throw new Error("Choose a PNG, JPG or WebP image.");
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error("Tarn couldn't read this image. Try another file.");
  }
  if (bitmap.width > MAX_SIDE || bitmap.height > MAX_SIDE) throw new Error("Choose an image under 5 MB and no larger than 4,096 pixels per side.");
  const side = Math.min(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 96;
  const ctx = canvas.getContext("2d")!;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, 96, 96);
  return canvas.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
}

/// A picture of its own for a project or an SSH host, or its first letter.
export function SidebarIcon({ kind, id, name }: { kind: SidebarIconKind; id: string; name: string }) {
  const icons = useStore(iconStore);
  useEffect(() => requestIcon(kind, id), [kind, id]);
  const png = icons[`${kind}:${id}`];
  return png ? (
    <img className="project-icon" src={`data:image/png;base64,${png}`} alt="" width={16} height={16} />
  ) : (
    <span className="project-icon default" aria-hidden="true">{name.slice(0, 1).toUpperCase()}</span>
  );
}

export function IconDialog({ repo }: { repo: Repo }) {
  return <SidebarIconDialog kind="project" id={repo.id} name={repo.name} onClose={() => panelDialog.set(null)} />;
}

export function SidebarIconDialog(props: { kind: SidebarIconKind; id: string; name: string; onClose: () => void }) {
  const { kind, id, onClose: close } = props;
  const icons = useStore(iconStore);
  const current = icons[`${kind}:${id}`] ?? null;
  const [data, setData] = useState<string | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const shown = data === undefined ? current : data;

  const save = async (value: string | null) => {
    setBusy(true);
    setError(null);
    try {
      setIcon(kind, id, await commands.sidebarIconSave(kind, id, value).then(unwrapIpc));
      close();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Dialog title="Change icon" onClose={close}>
      <div className="icon-preview">
        {shown ? <img src={`data:image/png;base64,${shown}`} alt="" width={96} height={96} /> : <SidebarIcon kind={kind} id={id} name={props.name} />}
      </div>
      <label className="button-like">
        {shown ? "Replace image" : "Choose image"}
        <input
          type="file"
          accept="image/png,image/jpeg,image/webp"
          className="visually-hidden"
          onChange={(e) => {
            const f = e.currentTarget.files?.[0];
            if (!f) return;
            setError(null);
            squareIcon(f).then(setData, (err) => setError(errorText(err)));
          }}
        />
      </label>
      {error && <p className="field-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        <Button disabled={busy} onClick={() => void save(null)}>Use default</Button>
        <Button variant="primary" disabled={busy || !data} onClick={() => void save(data ?? null)}>Save icon</Button>
      </div>
    </Dialog>
  );
}
