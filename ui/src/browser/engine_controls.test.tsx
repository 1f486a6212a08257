// The engine's controls against a scripted backend: the settings row for each
// status, the progress bar from the install's reports, and the browser view's
// engine card with its failed and repeated downloads.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eventHandlers } from "../main_window/event_handlers";
import type { EngineProgress, EngineStatus } from "./browser_api";
import { BrowserView } from "./BrowserView";
import { browserStore } from "./browser_store";
import { EngineSettingsRow, megabytes, progressView } from "./EngineControls";
import { browserState, ipcError, kit, named, resetKit } from "./browser_test_kit";

const status = (state: EngineStatus["state"], version: string | null = null): EngineStatus =>
  ({ state, version, path: "/home/me/.tarn/engine/current/tarn-browser-host" });

/// An answer the test settles when it likes.
function pending<T>() {
  let settle!: (v: T) => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { settle = res; fail = rej; });
  return { promise, settle, fail };
}

const progress = (p: EngineProgress) => act(() => eventHandlers["browser-engine-progress"]!({ progress: p }));
const bar = () => screen.queryByRole("progressbar");

beforeEach(() => resetKit());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the progress bar", () => {
  it.each<[EngineProgress | null, number | null, string]>([
    [null, null, "Preparing…"],
    [{ phase: "downloading", received: 70_000_000, total: 140_000_000 }, 0.5, "Downloading 70 MB of 140 MB"],
    [{ phase: "downloading", received: 300, total: 200 }, 1, "Downloading 1 MB of 1 MB"],
    [{ phase: "downloading", received: 5_000_000, total: 0 }, null, "Preparing…"],
    [{ phase: "verifying", received: 9, total: 9 }, 1, "Checking the download…"],
    [{ phase: "unpacking", received: 0, total: 0 }, null, "Unpacking…"],
    [{ phase: "done", received: 0, total: 0 }, 1, "Installed"],
  ])("reads %j as %s, %s", (report, fraction, label) => {
    expect(progressView(report)).toEqual({ fraction, label });
  });

  it("writes sizes as whole megabytes, at least one", () => {
    expect([megabytes(140_000_000), megabytes(200_000), megabytes(0), megabytes(1_499_999)]).toEqual(["140 MB", "1 MB", "1 MB", "1 MB"]);
  });
});

describe("the settings row", () => {
  it.each<[EngineStatus, string, string, boolean]>([
    [status("missing"), "Not installed", "Download", false],
    [status("ready", "146"), "Installed (146)", "Download again", true],
    [status("ready"), "Installed", "Download again", true],
    [status("outdated", "120"), "Installed, but made for another version of Tarn", "Update", true],
  ])("offers what fits %j", async (engine, text, main, removable) => {
    kit.answers.browser_engine_status = () => engine;
    render(<EngineSettingsRow />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: main })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove" }) !== null).toBe(removable);
    expect(screen.getByText("The browser runs as a separate program, downloaded once. It is not part of the app.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: main }));
    expect(named("browser_engine_install")).toEqual([{ force: engine.state !== "missing" }]);
  });

  it("shows the install's progress while it runs, then the new status", async () => {
    kit.answers.browser_engine_status = () => status("missing");
    const install = pending<EngineStatus>();
    kit.answers.browser_engine_install = () => install.promise;
    render(<EngineSettingsRow />);
    fireEvent.click(await screen.findByRole("button", { name: "Download" }));
    await waitFor(() => expect(bar()).toBeTruthy());
    expect(bar()!.getAttribute("aria-label")).toBe("Preparing…");
    expect((screen.getByRole("button", { name: "Download" }) as HTMLButtonElement).disabled).toBe(true);

    progress({ phase: "downloading", received: 70_000_000, total: 140_000_000 });
    expect(bar()!.getAttribute("aria-label")).toBe("Downloading 70 MB of 140 MB");
    expect(bar()!.getAttribute("aria-valuenow")).toBe("50");
    expect(bar()!.querySelector<HTMLElement>(".engine-progress-fill")!.style.width).toBe("50%");
    progress({ phase: "unpacking", received: 0, total: 0 });
    expect(bar()!.getAttribute("aria-label")).toBe("Unpacking…");
    expect(bar()!.getAttribute("aria-valuenow")).toBeNull();
    expect(bar()!.classList.contains("pulsing")).toBe(true);

    await act(async () => install.settle(status("ready", "146")));
    expect(await screen.findByText("Installed (146)")).toBeTruthy();
    expect(bar()).toBeNull();
    expect(browserStore.get().engineProgress).toBeNull();
  });

  it("cancels the install it runs, which then ends with the backend's text", async () => {
    kit.answers.browser_engine_status = () => status("missing");
    const install = pending<EngineStatus>();
    kit.answers.browser_engine_install = () => install.promise;
    kit.answers.browser_engine_cancel = () => {
      install.fail(ipcError("browser", "the engine install was cancelled"));
      return null;
    };
    render(<EngineSettingsRow />);
    fireEvent.click(await screen.findByRole("button", { name: "Download" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(named("browser_engine_cancel")).toEqual([{}]);
    expect((await screen.findByRole("alert")).textContent).toBe("the engine install was cancelled");
    expect(bar()).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect((screen.getByRole("button", { name: "Download" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows another window's install as this one's error, and a removal's answer", async () => {
    kit.answers.browser_engine_status = () => status("ready", "146");
    kit.answers.browser_engine_install = () => { throw ipcError("browser", "an engine is being installed already"); };
    kit.answers.browser_engine_remove = () => status("missing");
    render(<EngineSettingsRow />);
    fireEvent.click(await screen.findByRole("button", { name: "Download again" }));
    expect((await screen.findByRole("alert")).textContent).toBe("an engine is being installed already");
    expect(screen.queryByText("The browser runs as a separate program, downloaded once. It is not part of the app.")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(await screen.findByText("Not installed")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the engine card", () => {
  const showCard = (kind: string) =>
    act(() => browserStore.set((s) => ({ ...s, open: true, state: browserState({ status: "failed", page: null }),
      failure: { kind: kind as "browserEngineMissing", message: "the browser engine is not installed" } })));

  it("downloads, shows the failure, tries again and gives way to the started browser", async () => {
    showCard("browserEngineMissing");
    render(<BrowserView />);
    kit.answers.browser_engine_install = () => { throw ipcError("browser", "could not reach https://x.test/m.json: timeout"); };
    fireEvent.click(screen.getByRole("button", { name: "Download the engine" }));
    expect(await screen.findByText("could not reach https://x.test/m.json: timeout")).toBeTruthy();
    expect(named("browser_engine_install")).toEqual([{ force: false }]);

    const install = pending<EngineStatus>();
    kit.answers.browser_engine_install = () => install.promise;
    kit.answers.browser_open = () => browserState({ page: null });
    fireEvent.click(screen.getByRole("button", { name: "Try the download again" }));
    await waitFor(() => expect(bar()).toBeTruthy());
    expect(screen.queryByText("could not reach https://x.test/m.json: timeout")).toBeNull();
    expect(screen.queryByRole("button", { name: /engine|again/ })).toBeNull();

    await act(async () => install.settle(status("ready", "146")));
    await waitFor(() => expect(named("browser_open")).toEqual([{ url: null }]));
    await waitFor(() => expect(document.querySelector("[data-engine-card]")).toBeNull());
    expect(browserStore.get().failure).toBeNull();
  });

  it("says it once, in its own words, with no note for builds from source in a packaged Tarn", async () => {
    const missing = "the browser engine is not installed (expected /home/me/.tarn/engine/current/tarn-browser-host); " +
      "install it in Tarn's settings, under Browser";
    act(() => browserStore.set((s) => ({ ...s, open: true, state: browserState({ status: "failed", page: null, error: missing }),
      failure: { kind: "browserEngineMissing", message: missing } })));
    render(<BrowserView />);
    expect(screen.getByText("The browser needs its engine")).toBeTruthy();
    expect(document.body.textContent).not.toContain("the browser engine is not installed");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText(/Building Tarn from source/)).toBeNull();
    cleanup();
    vi.stubEnv("VITE_TARN_FROM_SOURCE", "1");
    render(<BrowserView />);
    expect(screen.getByText(/Building Tarn from source/)).toBeTruthy();
    vi.unstubAllEnvs();
  });

  it("gives way, with the settings row's old error, once an install elsewhere has ended", async () => {
    showCard("browserEngineMissing");
    act(() => browserStore.set((s) => ({ ...s, engineError: "could not reach https://x.test/m.json: timeout" })));
    kit.answers.browser_engine_status = () => status("missing");
    render(<><BrowserView /><EngineSettingsRow /></>);
    expect(await screen.findByText("Not installed")).toBeTruthy();
    expect(screen.getAllByText("could not reach https://x.test/m.json: timeout")).toHaveLength(2);

    kit.answers.browser_engine_status = () => status("ready", "146");
    progress({ phase: "done", received: 1, total: 1 });
    expect(await screen.findByText("Installed (146)")).toBeTruthy();
    expect(document.querySelector("[data-engine-card]")).toBeNull();
    expect(screen.queryByText("could not reach https://x.test/m.json: timeout")).toBeNull();
    expect(screen.getByText("The browser runs as a separate program, downloaded once. It is not part of the app.")).toBeTruthy();
  });

  it("updates an outdated engine with force", async () => {
    showCard("browserEngineOutdated");
    kit.answers.browser_engine_install = () => status("ready", "146");
    render(<BrowserView />);
    expect(screen.getByText("The browser engine needs an update")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update the engine" }));
    await waitFor(() => expect(named("browser_engine_install")).toEqual([{ force: true }]));
  });
});
