// Typed calls of the backend commands this window uses, through the shared
// invoke of ui/src/ipc; tests swap the invoke with setInvoke.
import type {
  AppInfo, AppConfig, ConfigSnapshot, Folder, HubStatus, LinkedFolderPreview,
  RemoveWorktreeResult, Repo, RepoRefs, SidebarIconKind, WorktreeInfo,
} from "./records";
import { invoke } from "../ipc/invoke";
import { IpcRequestError, unwrapIpc } from "../ipc/ipc-result";
import { wrapResult } from "../ipc/result";

export type RawInvoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export { IpcRequestError };

let rawInvoke: RawInvoke = (command, args) => invoke<unknown>(command, args);

/// Replaces the invoke (a fake in tests): it resolves the answer or rejects
/// with the backend's failure value.
export function setInvoke(fn: RawInvoke): void {
  rawInvoke = fn;
}

/// Calls a command; resolves its data or throws IpcRequestError (or an Error
/// with the text of a plain-text failure).
export async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return unwrapIpc(await wrapResult(rawInvoke(command, args) as Promise<T>));
}

/// Text of any thrown value, for notices.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return String(e);
}

export const commands = {
  getConfig: () => call<ConfigSnapshot>("get_config"),
  updateConfig: (config: AppConfig) => call<ConfigSnapshot>("update_config", { config }),
  openConfigFile: () => call<null>("open_config_file"),
  listShells: () => call<string[]>("list_shells"),
  hubStatus: () => call<HubStatus>("hub_status"),
  appInfo: () => call<AppInfo>("app_info"),
  openLink: (url: string) => call<null>("open_link", { url }),

  listRepos: () => call<Repo[]>("list_repos"),
  addRepo: (path: string, folderId: string | null) => call<Repo>("add_repo", { path, folderId }),
  createProject: (parentPath: string, name: string, folderId: string | null) =>
    call<Repo>("create_project", { parentPath, name, folderId }),
  removeRepo: (repoId: string) => call<null>("remove_repo", { repoId }),
  moveRepo: (repoId: string, folderId: string | null) => call<null>("move_repo", { repoId, folderId }),

  listFolders: () => call<Folder[]>("list_folders"),
  createFolder: (name: string, parentId: string | null, sourcePath: string | null) =>
    call<Folder>("create_folder", { name, parentId, sourcePath }),
  renameFolder: (folderId: string, name: string) => call<Folder>("rename_folder", { folderId, name }),
  moveFolder: (folderId: string, parentId: string | null) => call<null>("move_folder", { folderId, parentId }),
  deleteFolder: (folderId: string) => call<null>("delete_folder", { folderId }),
  setFolderCollapsed: (folderId: string, collapsed: boolean) =>
    call<null>("set_folder_collapsed", { folderId, collapsed }),
  unlinkFolder: (folderId: string) => call<null>("unlink_folder", { folderId }),
  rescanLinkedFolder: (folderId: string) => call<boolean>("rescan_linked_folder", { folderId }),
  previewLinkedFolder: (path: string) => call<LinkedFolderPreview>("preview_linked_folder", { path }),

  listWorktrees: (repoId: string) => call<WorktreeInfo[]>("list_worktrees", { repoId }),
  createWorktree: (repoId: string, name: string, baseRef: string | null) =>
    call<WorktreeInfo>("create_worktree", { repoId, name, baseRef }),
  removeWorktree: (repoId: string, worktreePath: string, force: boolean) =>
    call<RemoveWorktreeResult>("remove_worktree", { repoId, worktreePath, force }),
  repoRefs: (repoId: string) => call<RepoRefs>("repo_refs", { repoId }),

  sidebarIconSave: (kind: SidebarIconKind, id: string, data: string | null) =>
    call<string | null>("sidebar_icon_save", { kind, id, data }),
  sidebarIconsGet: (kind: SidebarIconKind, ids: string[]) =>
    call<Record<string, string>>("sidebar_icons_get", { kind, ids }),

  closeTerminal: (id: string) => call<null>("close_terminal", { id }),
};

export type Commands = typeof commands;
