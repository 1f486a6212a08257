import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostSetupReport } from "../ipc/generated";
import { setInvoke } from "../ipc/invoke";
import { PrepareHostStep } from "./PrepareHostStep";
import type { OpenRemoteTerminal } from "./RemoteTerminalScreen";
import { INSTALL_UNFINISHED, INSTALLER_CLOSED } from "./setup_logic";
import { buttonNamed } from "../test_queries";

// xterm needs a real page; the stand-in opens its session as the real screen
// does and lets a test end the program.
interface Screen { label?: string; scrollback?: number; onExit: (code: number | null) => void }
const terminal = vi.hoisted(() => ({ shown: [] as Screen[], removed: 0 }));
vi.mock("./RemoteTerminalScreen", () => ({
  RemoteTerminalScreen: (props: Screen & { open: OpenRemoteTerminal; onOpenFailed: (m: string) => void }) => {
    useEffect(() => {
      terminal.shown.push(props);
      void props.open(80, 24, { id: 7, token: "__CHANNEL__:7", close() {} }).then((r) => {
        if (r.status === "error") props.onOpenFailed(String(r.error));
      });
      return () => { terminal.removed++; };
    }, []);
    return <div role="group" aria-label={props.label} />;
  },
}));

const report = (over: Partial<HostSetupReport> = {}): HostSetupReport => ({
  git: "missing", gh: "ready", manager: "apt", privilege: "sudoPrompt", result: "checked", ...over,
});

let checks: HostSetupReport[];
let checkCalls: number;
let opened: Array<Record<string, unknown>>;
let openFails: string | null;
let busy: boolean[];

beforeEach(() => {
  terminal.shown.length = 0;
  terminal.removed = 0;
  checkCalls = 0;
  opened = [];
  openFails = null;
  busy = [];
  setInvoke(async (command, args) => {
    if (command === "remote_host_setup_check") {
      checkCalls++;
      return checks.shift();
    }
    if (command === "remote_host_setup_open_install") {
      opened.push(args);
      if (openFails) throw openFails;
      return "session-1";
    }
    throw `unexpected ${command}`;
  });
});
afterEach(cleanup);

async function openStep(...answers: HostSetupReport[]) {
  checks = answers;
  render(
    <PrepareHostStep alias="box" finishText="Done" onBack={() => undefined} onBusy={(b) => busy.push(b)}
      onFinish={async () => undefined} />,
  );
  await screen.findByText("SSH connected · Setup incomplete");
}

const sudoButton = () => screen.getByText(buttonNamed("Install with sudo"));
const waitText = "Wait for the host’s sudo prompt before typing its password. It won’t be echoed.";

describe("the prepare-host step's sudo installer", () => {
  it("opens a terminal for the missing tools and checks again when the install ends", async () => {
    await openStep(report({ gh: "missing" }), report({ git: "ready", gh: "ready", result: "checked" }));
    expect(screen.getByText("The host will ask for its sudo password in a temporary SSH terminal. Tarn does not save it."))
      .toBeTruthy();
    fireEvent.click(sudoButton());

    expect(await screen.findByText(waitText)).toBeTruthy();
    expect(screen.getByRole("group", { name: "Install with sudo" })).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Close installer"]);
    expect(screen.queryByText("Git 2.25+")).toBeNull();
    await waitFor(() => expect(opened).toEqual([{ alias: "box", packages: ["git", "gh"], cols: 80, rows: 24, onOutput: "__CHANNEL__:7" }]));
    expect(terminal.shown[0].scrollback).toBe(0);
    await waitFor(() => expect(busy.at(-1)).toBe(true));

    terminal.shown[0].onExit(0);
    expect(await screen.findByText("Host ready")).toBeTruthy();
    expect(checkCalls).toBe(2);
    expect(terminal.removed).toBe(1);
    expect(screen.queryByText(INSTALL_UNFINISHED)).toBeNull();
    expect(screen.getByText(buttonNamed("Done"))).toBeTruthy();
    await waitFor(() => expect(busy.at(-1)).toBe(false));
  });

  it.each([
    ["the install ends with git still missing", false],
    ["the terminal cannot be opened", true],
  ])("says the installation did not finish when %s", async (_, failsToOpen) => {
    await openStep(report(), report({ result: "installFailed" }));
    openFails = failsToOpen ? "Another host installation is still running." : null;
    fireEvent.click(sudoButton());
    await waitFor(() => expect(terminal.shown.length).toBe(1));
    if (!failsToOpen) terminal.shown[0].onExit(1);

    expect(await screen.findByText(INSTALL_UNFINISHED)).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Install with sudo" })).toBeNull();
    expect(checkCalls).toBe(2);
    expect(screen.getByText("Run this on the host as an administrator, then check again.")).toBeTruthy();
    expect(screen.getByText(buttonNamed("Install with sudo"))).toBeTruthy();
  });

  it("closes the installer without checking again when the user closes it first", async () => {
    await openStep(report());
    fireEvent.click(sudoButton());
    await waitFor(() => expect(opened.length).toBe(1));
    fireEvent.click(screen.getByText(buttonNamed("Close installer")));

    expect(await screen.findByText(INSTALLER_CLOSED)).toBeTruthy();
    expect(terminal.removed).toBe(1);
    expect(checkCalls).toBe(1);
    expect(screen.getByText("SSH connected · Setup incomplete")).toBeTruthy();
    expect(screen.getByText("Git 2.25+").nextSibling?.textContent).toBe("Missing");
    await waitFor(() => expect(busy.at(-1)).toBe(false));
    // An exit that arrives after the close changes nothing.
    terminal.shown[0].onExit(0);
    await Promise.resolve();
    expect(checkCalls).toBe(1);
  });

  it("installs without a terminal when sudo needs no password", async () => {
    await openStep(report({ privilege: "sudo" }));
    expect(screen.getByText(buttonNamed("Install required tools"))).toBeTruthy();
    expect(screen.queryByText(buttonNamed("Install with sudo"))).toBeNull();
  });
});
