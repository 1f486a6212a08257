import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { HomeView } from "./HomeView";

// One bot's home in memory, answering as the home commands do: a save names the revision it began from.
let files: Map<string, string>;
let revisions: number;
const keyOf = (file: { kind: string; name?: string; version?: number }) => [file.kind, file.name, file.version].filter((p) => p !== undefined).join(":");

function backend(command: string, args: Record<string, unknown>): unknown {
  const key = args.file ? keyOf(args.file as { kind: string }) : "";
  const doc = () => ({ text: files.get(key) ?? "", revision: files.has(key) ? `r${key}:${files.get(key)}` : "missing" });
  switch (command) {
    case "bots_home_list": return { topics: [{ name: "carro", title: "Carro" }], reports: [{ name: "plano", versions: [1] }] };
    case "bots_home_read": return doc();
    case "bots_home_save": {
      if (args.expected !== doc().revision) throw { kind: "conflict" };
      files.set(key, args.text as string);
      revisions++;
      return doc();
    }
    case "bots_memory": {
      const text = files.get("memory") ?? "";
      const lines = text === "" ? 0 : text.replace(/\n$/, "").split("\n").length;
      return { text, lines, bytes: text.length, loadedLines: Math.min(lines, 200), maxLines: 200, maxBytes: 24576 };
    }
    default: return null;
  }
}

beforeEach(() => {
  files = new Map([["topic:carro", "- azul\n"], ["report:plano:1", "# Plano\n"]]);
  revisions = 0;
  setBridge(async (command, args) => structuredClone(backend(command, args)));
});
afterEach(cleanup);

const section = () => screen.getByRole("region", { name: "Home" });
const field = () => within(section()).getByRole("textbox", { name: /Memory|Topic|Report/ }) as HTMLTextAreaElement;

describe("home view", () => {
  it("saves the memory over its revision and shows a change made meanwhile as a conflict", async () => {
    render(<HomeView bot="ana" />);
    expect(await screen.findByText("The memory is empty.")).toBeTruthy();
    fireEvent.input(field(), { target: { value: "- mora em Lisboa\n" } });
    fireEvent.click(within(section()).getByRole("button", { name: "Save document" }));
    expect(await within(section()).findByRole("status")).toBeTruthy();
    expect(await screen.findByText(/1 line: all of it loads into each turn/)).toBeTruthy();

    // Another writer changes the memory; the view still holds the revision it saved.
    files.set("memory", "- mora no Porto\n");
    fireEvent.input(field(), { target: { value: "- mora em Braga\n" } });
    fireEvent.click(within(section()).getByRole("button", { name: "Save document" }));
    const conflict = await screen.findByRole("alert", { name: "Save conflict" });
    expect(conflict.textContent).toContain("changed since you opened it");
    expect(files.get("memory")).toBe("- mora no Porto\n");
    expect(revisions).toBe(1);

    fireEvent.click(within(conflict).getByRole("button", { name: "Reload document" }));
    await waitFor(() => expect(field().value).toBe("- mora no Porto\n"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lists topics and reports, and shows a report read-only", async () => {
    render(<HomeView bot="ana" />);
    const picker = await within(section()).findByRole("combobox", { name: "Document" });
    await waitFor(() => expect(within(picker).getAllByRole("option").map((o) => o.textContent)).toEqual(
      ["Instructions", "Memory", "Topic: Carro", "Report: plano (version 1)"]));
    fireEvent.change(picker, { target: { value: "report:plano:1" } });
    await waitFor(() => expect(field().value).toBe("# Plano\n"));
    expect(field().readOnly).toBe(true);
    expect(within(section()).queryByRole("button", { name: "Save document" })).toBeNull();
  });
});
