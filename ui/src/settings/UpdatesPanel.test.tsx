import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import type { UpdatePhase, UpdateStatus } from "../ipc/generated";
import { toastStore } from "../toasts/toasts";
import { defaults, snapshotOf } from "./fixtures";
import { firstRoute } from "./sections";
import { SettingsView } from "./SettingsView";
import { settings } from "./settings_store";
import { automaticHint, UNSUPPORTED_HOW, UpdatesPanel } from "./UpdatesPanel";
import { resetUpdateStore } from "./update_store";
import { buttonNamed } from "../test_queries";

const status = (phase: UpdatePhase, checkedAt: string | null = null): UpdateStatus => ({ currentVersion: "0.9.18", checkedAt, phase });
let answers: Record<string, () => unknown>;
const sent: string[] = [];

const deliver = (s: UpdateStatus) =>
  (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
    "update-status-changed", JSON.stringify({ status: s }));
const line = () => document.querySelector("[data-update-status]")?.textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  resetUpdateStore();
  toastStore.set(() => []);
  sent.length = 0;
  answers = { get_update_status: () => status({ kind: "idle" }), restart_to_update: () => null };
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } },
  };
  setBridge(async (command) => {
    sent.push(command);
    const answer = answers[command];
    if (!answer) throw new Error(`unexpected ${command}`);
    return structuredClone(answer());
  });
});
afterEach(() => {
  cleanup();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("Settings › Updates", () => {
  it("checks, shows the found version with its notes, and follows the install to ready", async () => {
    answers.check_for_updates = () =>
      status({ kind: "available", version: "1.0.0", notes: "Faster.\nSmaller.", date: null }, "2026-12-28T21:00:00+00:00");
    answers.install_update = () => status({ kind: "readyToRestart", version: "1.0.0" }, "2026-12-28T21:00:00+00:00");
    render(<UpdatesPanel ptyDaemon={false} />);
    await waitFor(() => expect(line()).toBe("Tarn has not checked for updates yet."));
    expect(screen.getByText("Installed version 0.9.18")).toBeTruthy();
    expect(document.querySelector("[data-update-checked]")).toBeNull();

    fireEvent.click(button("Check now"));
    await waitFor(() => expect(line()).toBe("Version 1.0.0 is available."));
    expect(screen.getByText("What's new")).toBeTruthy();
    expect(document.querySelector("[data-update-notes] p")!.textContent).toBe("Faster.\nSmaller.");
    expect(document.querySelector("[data-update-checked]")!.textContent).toMatch(/^Last checked /);

    // The events of a download move the line; the answer ends it.
    deliver(status({ kind: "downloading", version: "1.0.0", percent: null }));
    await waitFor(() => expect(line()).toBe("Downloading the update…"));
    deliver(status({ kind: "downloading", version: "1.0.0", percent: 42 }));
    await waitFor(() => expect(line()).toBe("Downloading the update… 42%"));
    expect(button("Check now").disabled).toBe(true);
    expect(screen.queryByText(buttonNamed("Update to 1.0.0"))).toBeNull();

    deliver(status({ kind: "available", version: "1.0.0", notes: null, date: null }));
    await waitFor(() => expect(button("Update to 1.0.0")).toBeTruthy());
    fireEvent.click(button("Update to 1.0.0"));
    await waitFor(() => expect(line()).toBe("Version 1.0.0 is installed. Restart Tarn to start it."));
    expect(button("Check now").disabled).toBe(true);
    expect(sent).toEqual(["get_update_status", "check_for_updates", "install_update"]);

    // The restart asks first, and Cancel leaves everything as it was.
    fireEvent.click(button("Restart Tarn"));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Restart Tarn now?");
    expect(dialog.textContent).toContain("Open terminals and agents will close. Files you saved stay as they are.");
    fireEvent.click(button("Cancel"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent).not.toContain("restart_to_update");
    fireEvent.click(button("Restart Tarn"));
    fireEvent.click(await screen.findByText(buttonNamed("Restart")));
    await waitFor(() => expect(sent.at(-1)).toBe("restart_to_update"));
  });

  it("says the background terminals come back when the daemon holds them", async () => {
    answers.get_update_status = () => status({ kind: "readyToRestart", version: "1.0.0" });
    render(<UpdatesPanel ptyDaemon={true} />);
    fireEvent.click(await screen.findByText(buttonNamed("Restart Tarn")));
    expect((await screen.findByRole("dialog")).textContent).toContain(
      "Terminals in the background process keep running and come back when Tarn opens.");
  });

  it("offers no check in a copy that cannot update itself", async () => {
    answers.get_update_status = () => status({ kind: "unsupported" });
    render(<UpdatesPanel ptyDaemon={false} />);
    await waitFor(() =>
      expect(line()).toBe("This copy of Tarn cannot update itself. On Linux, updates work for the AppImage only."));
    expect(button("Check now").disabled).toBe(true);
  });

  it("shows the automatic check off, and how this copy is updated, where it cannot update itself", async () => {
    answers.get_update_status = () => status({ kind: "unsupported" });
    answers.get_config = () => snapshotOf(defaults());
    await settings.load();
    expect(settings.store.get().snapshot?.config.updates.checkAutomatically).toBe(true);
    render(<SettingsView request={firstRoute("updates")} onClose={() => undefined} />);
    await waitFor(() => expect(document.querySelector("[data-update-how]")?.textContent).toBe(UNSUPPORTED_HOW));
    const automatic = screen.getByRole("switch", { name: "Check automatically" }) as HTMLInputElement;
    expect([automatic.checked, automatic.disabled]).toEqual([false, true]);
    expect(screen.getByText(automaticHint(true))).toBeTruthy();
    expect(sent).not.toContain("set_config");
  });

  it("tells a failed install with the command's message", async () => {
    answers.get_update_status = () => status({ kind: "available", version: "1.0.0", notes: null, date: null });
    answers.install_update = () => {
      throw { kind: "update", message: "the update could not be installed: the download stalled" };
    };
    render(<UpdatesPanel ptyDaemon={false} />);
    await waitFor(() => expect(button("Update to 1.0.0")).toBeTruthy());
    expect(document.querySelector("[data-update-notes]")).toBeNull();
    fireEvent.click(button("Update to 1.0.0"));
    await waitFor(() => expect(toastStore.get().map((t) => [t.kind, t.title, t.description])).toEqual([
      ["error", "Could not install the update", "the update could not be installed: the download stalled"],
    ]));
  });
});
