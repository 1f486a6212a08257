// The file commands of one worktree, unwrapped: a refusal arrives as a thrown
// IpcRequestError with the backend's text and kind.
import { commands } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { DirectoryListing, FileEntry, FileImage, FileMatch, FileText, WorktreeChanged } from "../ipc/generated";

export const filesCommands = {
  list: (worktreePath: string, relativePath: string) =>
    commands.listDirectory(worktreePath, relativePath).then(unwrapIpc),
  search: (worktreePath: string, directory: string, query: string, includeIgnored: boolean, includeHidden: boolean) =>
    commands.searchWorktreeFiles(worktreePath, directory, query, includeIgnored, includeHidden).then(unwrapIpc),
  create: (worktreePath: string, directory: string, name: string, folder: boolean) =>
    commands.createWorktreePath(worktreePath, directory, name, folder).then(unwrapIpc),
  rename: (worktreePath: string, relativePath: string, name: string) =>
    commands.renameWorktreeFile(worktreePath, relativePath, name).then(unwrapIpc),
  remove: (worktreePath: string, relativePath: string) =>
    commands.deleteWorktreeFile(worktreePath, relativePath).then(unwrapIpc),
  read: (worktreePath: string, relativePath: string) => commands.readFile(worktreePath, relativePath).then(unwrapIpc),
  image: (worktreePath: string, relativePath: string) =>
    commands.readFileImage(worktreePath, relativePath).then(unwrapIpc),
  write: (worktreePath: string, relativePath: string, content: string, expectedHash: string | null) =>
    commands.writeFile(worktreePath, relativePath, content, expectedHash).then(unwrapIpc),
  reveal: (worktreePath: string, relativePath: string) =>
    commands.revealInFileManager(worktreePath, relativePath).then(unwrapIpc),
};
