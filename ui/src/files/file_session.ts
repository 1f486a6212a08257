// The editor's view of one text file against the disk: which hash the next
// save names, and what to offer when the disk and the editor part ways.
import type { FileText } from "./files_api";

export interface TextSession {
  /// The hash of the last read or save: the next save names it.
  hash: string;
  /// The text as last read or saved.
  saved: string;
  /// Set when the disk holds another text than the one the editor started from.
  offer: "changedOnDisk" | null;
}

export function startSession(text: FileText): TextSession {
  return { hash: text.hash, saved: text.content, offer: null };
}

/// What a fresh read of the disk means: nothing when it is the known text,
/// a quiet reload when the editor has no edits, otherwise the reload offer.
export function onDiskRead(session: TextSession, disk: FileText, edited: boolean): { session: TextSession; reload: boolean } {
  if (disk.hash === session.hash) return { session, reload: false };
  if (!edited) return { session: startSession(disk), reload: true };
  return { session: { ...session, offer: "changedOnDisk" }, reload: false };
}

/// After a save went through.
export function onSaved(written: FileText): TextSession {
  return startSession(written);
}

/// After a save was refused because the disk moved on.
export function onSaveConflict(session: TextSession): TextSession {
  return { ...session, offer: "changedOnDisk" };
}

/// The line break the editor splits and joins by. CRLF only when every break is
/// one; otherwise LF, which leaves any CR in the text as it is, so a save
/// writes back exactly the breaks it read.
export function lineSeparatorOf(content: string): "\n" | "\r\n" {
  // Counted in place: splitting a 2 MiB text into lines twice costs more than the editor's own split.
  let breaks = 0;
  let crlf = 0;
  for (let at = content.indexOf("\n"); at >= 0; at = content.indexOf("\n", at + 1)) {
    breaks++;
    if (at > 0 && content.charCodeAt(at - 1) === 13) crlf++;
  }
  return crlf > 0 && crlf === breaks ? "\r\n" : "\n";
}
