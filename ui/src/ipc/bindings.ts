// Typed calls of the backend's commands, one per entry of its command list.
import { invoke } from "./invoke";
import type { IpcError } from "./ipc-error";
import { wrapResult, type Result } from "./result";

export interface AppInfo {
  name: string;
  version: string;
}

export const commands = {
  /// The program's name and version. Cannot fail.
  appInfo: (): Promise<AppInfo> => invoke<AppInfo>("app_info", {}),
  /// Opens an https link in the user's default web browser.
  openLink: (url: string): Promise<Result<null, IpcError>> => wrapResult(invoke<null>("open_link", { url })),
};
