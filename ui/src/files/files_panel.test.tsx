// The files panel and editor against a scripted backend: a tree loaded one
// folder at a time and followed by worktree-changed, a save refused for a
// stale hash offering reload or overwrite, and unsaved text kept.
import { undo } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type RawInvoke } from "../ipc/invoke";
import { setShellBridge } from "../lib/shell_bridge";
import { workspace } from "../projects/instance";
import { FileEditorPane } from "./FileEditorPane";
import { FilesPanel } from "./FilesPanel";
import { editorCloseEdits, filesPanel, openFile } from "./files_store";
import { type CloseDeps } from "../shell/close_flow";
import { CLOSE_REQUESTED, QuitGuard } from "../shell/QuitGuard";

type Listing = { entries: { name: string; kind: "file" | "directory"; symlink: boolean; ignored: boolean }[]; truncated: boolean };
const file = (name: string) => ({ name, kind: "file" as const, symlink: false, ignored: false });
const dir = (name: string) => ({ name, kind: "directory" as const, symlink: false, ignored: false });

let tree: Record<string, Listing>;
let disk: Record<string, string>;
let calls: { command: string; args: Record<string, unknown> }[];
let backend: RawInvoke;
const listeners = new Map<string, ((p: unknown) => void)[]>();
const hash = (text: string) => `h:${text}`;

function emit(name: string, payload: unknown) {
  act(() => listeners.get(name)?.forEach((h) => h(payload)));
}

beforeEach(() => {
  tree = { "": { entries: [dir("src"), file("README.md")], truncated: false }, src: { entries: [file("main.c")], truncated: false } };
  disk = { "README.md": "hello\n", "src/main.c": "int main;\n" };
  calls = [];
  listeners.clear();
  filesPanel.set(true);
  openFile.set(null);
  setShellBridge({
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  });
  setInvoke((backend = async (command, args) => {
    calls.push({ command, args });
    switch (command) {
      case "list_directory": return structuredClone(tree[args.relativePath as string]);
      case "read_file": {
        const text = disk[args.relativePath as string];
        return { content: text, hash: hash(text) };
      }
      case "write_file": {
        const path = args.relativePath as string;
        if (args.expectedHash !== null && args.expectedHash !== hash(disk[path])) {
          throw { kind: "fileChanged", message: `${path} changed on disk since it was opened` };
        }
        disk[path] = args.content as string;
        return { content: disk[path], hash: hash(disk[path]) };
      }
      case "create_worktree_path": return `${args.directory ? `${args.directory}/` : ""}${args.name}`;
      case "rename_worktree_file": {
        const from = args.relativePath as string;
        const to = `${from.includes("/") ? from.slice(0, from.lastIndexOf("/") + 1) : ""}${args.name}`;
        disk[to] = disk[from];
        delete disk[from];
        return to;
      }
      default: return null;
    }
  }));
  workspace.selectWorktree("/w");
});
afterEach(cleanup);

const writes = () => calls.filter((c) => c.command === "write_file");

/// Types at the end of the open editor, as a key press would.
function typeAtEnd(text: string) {
  const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
  act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: text } }));
}

const listed = (folder: string) => calls.filter((c) => c.command === "list_directory" && c.args.relativePath === folder).length;

describe("files panel", () => {
  it("loads folders as they open and reads again those the watcher names", async () => {
    render(<FilesPanel />);
    await screen.findByText("README.md");
    expect(screen.queryByText("main.c")).toBeNull();
    fireEvent.click(screen.getByText("src"));
    await screen.findByText("main.c");

    tree.src.entries.push(file("util.c"));
    emit("worktree-changed", { worktreePath: "/w", directories: ["src"], everything: false, git: false });
    await screen.findByText("util.c");
    expect(listed("")).toBe(1);
    emit("worktree-changed", { worktreePath: "/other", directories: [""], everything: true, git: false });
    emit("worktree-changed", { worktreePath: "/w", directories: [], everything: true, git: false });
    await waitFor(() => expect(listed("")).toBe(2));
    expect(listed("src")).toBe(3);
  });

  it("creates a file in the chosen folder and opens it", async () => {
    tree.src.entries.push(file("new.c"));
    disk["src/new.c"] = "";
    render(<FilesPanel />);
    fireEvent.click(await screen.findByText("src"));
    await screen.findByText("main.c");
    fireEvent.click(screen.getByLabelText("New file"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "new.c" } });
    fireEvent.click(screen.getByText("Create"));
    await waitFor(() => expect(openFile.get()).toEqual({ worktreePath: "/w", path: "src/new.c" }));
    expect(calls.find((c) => c.command === "create_worktree_path")?.args).toMatchObject({ directory: "src", name: "new.c", folder: false });
  });

  it("drops a delete asked in one worktree when another is shown, though it has the same file", async () => {
    render(<FilesPanel />);
    fireEvent.click(await screen.findByText("README.md"));
    fireEvent.click(screen.getByText("Delete"));
    expect(screen.getByRole("dialog").textContent).toContain("README.md is deleted from the disk.");

    act(() => workspace.selectWorktree("/v"));
    await waitFor(() => expect(calls.some((c) => c.command === "list_directory" && c.args.worktreePath === "/v")).toBe(true));
    await screen.findByText("README.md");
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => workspace.selectWorktree("/w"));
    await screen.findByText("README.md");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls.filter((c) => c.command === "delete_worktree_file")).toEqual([]);
  });
});

describe("file editor", () => {
  // The editor loads on first use; have it ready so a loaded machine's module transform does not eat the test's time.
  beforeAll(async () => {
    await import("./FileEditor");
  });
  it("offers reload or overwrite when a save meets another writer's change", async () => {
    render(<><FilesPanel /><FileEditorPane /></>);
    fireEvent.click(await screen.findByText("README.md"));
    const save = await screen.findByText("Save", undefined, { timeout: 10_000 });
    disk["README.md"] = "the agent's\n";
    fireEvent.click(save);
    const offer = await screen.findByRole("alert");
    expect(offer.textContent).toContain("README.md changed on disk since it was opened.");
    expect(disk["README.md"]).toBe("the agent's\n");
    expect(calls.find((c) => c.command === "write_file")?.args.expectedHash).toBe(hash("hello\n"));

    fireEvent.click(screen.getByText("Reload"));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("the agent's"));
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(calls.filter((c) => c.command === "write_file").length).toBe(2));
    expect(calls.filter((c) => c.command === "write_file")[1].args.expectedHash).toBe(hash("the agent's\n"));
  });
  it("writes back the file's own line breaks", async () => {
    tree[""].entries.push(file("win.txt"), file("mixed.txt"));
    disk["win.txt"] = "a\r\nb\r\n";
    disk["mixed.txt"] = "a\r\nb\nc\rd";
    render(<><FilesPanel /><FileEditorPane /></>);
    for (const [name, typed] of [["win.txt", "a\r\nb\r\nc"], ["mixed.txt", "a\r\nb\nc\rd!"]]) {
      fireEvent.click(await screen.findByText(name));
      await screen.findByText("Save", undefined, { timeout: 10_000 });
      typeAtEnd(name === "win.txt" ? "c" : "!");
      fireEvent.click(screen.getByText("Save"));
      await waitFor(() => expect(disk[name]).toBe(typed));
    }
  });

  it("asks for the text with the click, not after the next frame", async () => {
    render(<><FilesPanel /><FileEditorPane /></>);
    const row = await screen.findByText("README.md");
    // No frame and no timer from here on: only the click's own work runs.
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "setTimeout"] });
    try {
      row.click();
      for (let i = 0; i < 50 && !calls.some((c) => c.command === "read_file"); i++) await Promise.resolve();
      expect(calls.filter((c) => c.command === "read_file").map((c) => c.args.relativePath)).toEqual(["README.md"]);
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toBe("hello"));
  });

  it("makes the editor while the text is read, and the text it shows is no step to undo", async () => {
    let answer: (() => void) | undefined;
    const files = backend;
    setInvoke(async (...call) => {
      const [command, args] = call;
      if (command !== "read_file") return files(...call);
      calls.push({ command, args });
      await new Promise<void>((resolve) => (answer = resolve));
      return { content: "hello\nworld\n", hash: hash("hello\nworld\n") };
    });
    render(<><FilesPanel /><FileEditorPane /></>);
    fireEvent.click(await screen.findByText("README.md"));
    await waitFor(() => expect(answer).toBeDefined());
    // Waiting for the text: the view is there, unseen, under the hint.
    await screen.findByText("Opening README.md…", undefined, { timeout: 10_000 });
    const editor = document.querySelector(".cm-editor") as HTMLElement;
    expect(editor).not.toBeNull();
    expect(editor.closest("[data-loading]")).not.toBeNull();
    expect(screen.queryByText("Save")).toBeNull();

    act(() => answer!());
    await screen.findByText("Save");
    expect(screen.queryByText("Opening README.md…")).toBeNull();
    expect(document.querySelector(".cm-editor")).toBe(editor);
    expect(editor.closest("[data-loading]")).toBeNull();
    expect(document.querySelector(".cm-content")?.textContent).toBe("helloworld");
    const view = EditorView.findFromDOM(editor)!;
    expect(undo(view)).toBe(false);
    expect(view.state.doc.toString()).toBe("hello\nworld\n");
    expect(screen.getByLabelText("Editor: README.md").querySelector(".file-title")?.textContent).toBe("README.md");

    typeAtEnd("!");
    expect(undo(view)).toBe(true);
    expect(view.state.doc.toString()).toBe("hello\nworld\n");
  });

  it("keeps unsaved text through a rename and while another worktree shows", async () => {
    render(<><FilesPanel /><FileEditorPane /></>);
    fireEvent.click(await screen.findByText("README.md"));
    await screen.findByText("Save", undefined, { timeout: 10_000 });
    typeAtEnd("mine\n");
    fireEvent.click(screen.getByText("Rename"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "READ.md" } });
    fireEvent.click(screen.getAllByText("Rename").at(-1)!);
    await waitFor(() => expect(openFile.get()).toEqual({ worktreePath: "/w", path: "READ.md" }));
    expect(document.querySelector(".cm-content")?.textContent).toContain("mine");

    act(() => workspace.selectWorktree("/v"));
    expect(screen.getByLabelText("Editor: READ.md").hidden).toBe(true);
    act(() => workspace.selectWorktree("/w"));
    expect(screen.getByLabelText("Editor: READ.md").hidden).toBe(false);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(writes().length).toBe(1));
    expect(writes()[0].args).toMatchObject({ relativePath: "READ.md", content: "hello\nmine\n", expectedHash: hash("hello\n") });
  });
});

describe("closing the window with unsaved text", () => {
  beforeAll(async () => {
    await import("./FileEditor");
  });
  afterEach(() => {
    delete (window as unknown as { webkit?: unknown }).webkit;
  });

  it("asks first: cancel keeps the text, save writes it and closes, discard closes without it", async () => {
    const shellOps: string[] = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { tarnShell: { postMessage: async (call: { op: string }) => (shellOps.push(call.op), { ok: true, json: "null" }) } },
    };
    let destroyed = 0;
    const deps: CloseDeps = { daemonSessions: async () => 0, prepareQuit: async () => undefined, destroyWindow: async () => void destroyed++ };
    const requestClose = () =>
      act(() => (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(CLOSE_REQUESTED, "null"));
    render(<><FilesPanel /><FileEditorPane /><QuitGuard deps={deps} editor={editorCloseEdits} /></>);
    fireEvent.click(await screen.findByText("README.md"));
    await screen.findByText("Save", undefined, { timeout: 10_000 });
    await waitFor(() => expect(shellOps).toContain("event.listen"));
    typeAtEnd("mine\n");

    requestClose();
    let dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Save your changes?");
    expect(dialog.textContent).toContain("The changes to README.md are not saved.");
    fireEvent.click(within(dialog).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(destroyed).toBe(0);

    // A save refused for another writer's change keeps the window and the editor's offer.
    disk["README.md"] = "the agent's\n";
    requestClose();
    fireEvent.click(within(await screen.findByRole("dialog")).getByText("Save"));
    await screen.findByText("README.md changed on disk since it was opened.");
    expect(destroyed).toBe(0);
    expect(disk["README.md"]).toBe("the agent's\n");

    disk["README.md"] = "hello\n";
    fireEvent.click(screen.getByText("Reload"));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    typeAtEnd("mine\n");
    requestClose();
    fireEvent.click(within(await screen.findByRole("dialog")).getByText("Save"));
    await waitFor(() => expect(destroyed).toBe(1));
    expect(disk["README.md"]).toBe("hello\nmine\n");
    requestClose();  // saved: nothing to ask
    await waitFor(() => expect(destroyed).toBe(2));
    expect(screen.queryByRole("dialog")).toBeNull();

    typeAtEnd("more\n");
    requestClose();
    dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByText("Discard"));
    await waitFor(() => expect(destroyed).toBe(3));
    expect(disk["README.md"]).toBe("hello\nmine\n");
  });
});

describe("file search", () => {
  it("searches as the user types and asks for hidden and ignored files on request", async () => {
    render(<FilesPanel />);
    await screen.findByText("README.md");
    setInvoke(async (command, args) => {
      calls.push({ command, args });
      if (command === "search_worktree_files") return [{ path: `src/${args.query}.c`, ignored: args.includeIgnored }];
      return null;
    });
    fireEvent.change(screen.getByLabelText("Search files"), { target: { value: "main" } });
    await screen.findByText("src/main.c");
    fireEvent.click(screen.getByLabelText("Ignored"));
    await waitFor(() => expect(document.querySelector('[data-match="src/main.c"][data-ignored]')).toBeTruthy());
    expect(calls.filter((c) => c.command === "search_worktree_files").map((c) => c.args)).toEqual([
      { worktreePath: "/w", directory: "", query: "main", includeIgnored: false, includeHidden: false },
      { worktreePath: "/w", directory: "", query: "main", includeIgnored: true, includeHidden: false },
    ]);
  });
});
