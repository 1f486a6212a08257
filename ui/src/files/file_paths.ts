// Worktree paths as the explorer handles them: "/" between parts, "" for the root.
import type { WorktreeChanged } from "./files_api";

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "ico"]);

export function joinPath(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

/// The folder that holds `path`; "" for an entry at the root.
export function parentOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/// Whether the editor shows `path` as a picture rather than text.
export function isImagePath(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/// The open folders a change record asks to read again, in their given order.
export function foldersToReload(open: Iterable<string>, change: WorktreeChanged): string[] {
  const folders = [...open];
  if (change.everything) return folders;
  const changed = new Set(change.directories);
  return folders.filter((f) => changed.has(f));
}

/// Whether a change record may concern the file at `path`.
export function touchesFile(path: string, change: WorktreeChanged): boolean {
  return change.everything || change.directories.includes(parentOf(path));
}

/// Open folders that still exist after `path` was renamed or deleted.
export function withoutFolder(open: Set<string>, path: string): Set<string> {
  return new Set([...open].filter((f) => f !== path && !f.startsWith(`${path}/`)));
}
