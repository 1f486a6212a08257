// What this window needs from the application shell: typed events, the
// folder picker and the clipboard. The shell module installs the real ones.
export type Unlisten = () => void;

export interface ShellBridge {
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /// `title`: the picker's title, naming the task.
  pickFolder(title?: string): Promise<string | null>;
  writeClipboard(text: string): Promise<void>;
}

let bridge: ShellBridge = {
  listen: async () => () => undefined,
  pickFolder: async () => {
    throw new Error("the folder picker is not available");
  },
  writeClipboard: (text) => navigator.clipboard.writeText(text),
};

export function setShellBridge(next: Partial<ShellBridge>): void {
  bridge = { ...bridge, ...next };
}

export const shell: ShellBridge = {
  listen: (e, h) => bridge.listen(e, h),
  pickFolder: (title) => bridge.pickFolder(title),
  writeClipboard: (t) => bridge.writeClipboard(t),
};
