import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HostSetupReport } from "../ipc/generated";
import { setInvoke } from "../ipc/invoke";
import { hostDialog } from "./host_dialog";
import { HostDialogs } from "./HostDialogs";

const missingGit: HostSetupReport = { git: "missing", gh: "ready", manager: "apt", privilege: "root", result: "checked" };
// The check's answer: held until a test lets it go, as over a slow SSH login.
let answerCheck: (r: HostSetupReport) => void;

beforeEach(() => {
  setInvoke(async (command, _args) => {
    if (command === "remote_host_setup_check") return new Promise<HostSetupReport>((resolve) => { answerCheck = resolve; });
    throw `unexpected ${command}`;
  });
  act(() => hostDialog.set({ kind: "add" }));
});
afterEach(() => {
  cleanup();
  hostDialog.set(null);
});

async function toSecondStep() {
  render(<HostDialogs />);
  fireEvent.input(screen.getByLabelText("Display name"), { target: { value: "Build box" } });
  fireEvent.input(screen.getByLabelText("SSH alias"), { target: { value: "buildbox" } });
  fireEvent.click(screen.getByRole("button", { name: "Next" }));
  await screen.findByText("Step 2 of 2");
}

describe("the add-host dialog's second step", () => {
  it("has a Cancel that leaves a running check, and a focus inside it for Escape", async () => {
    await toSecondStep();
    const cancel = screen.getByRole("button", { name: "Cancel" });
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(cancel);
    expect(hostDialog.get()).toBeNull();
  });

  it("closes with Escape while the check still runs", async () => {
    await toSecondStep();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(hostDialog.get()).toBeNull());
  });

  it("Escape reaches the dialog after the focused control went away", async () => {
    await toSecondStep();
    act(() => answerCheck(missingGit));
    await screen.findByText("SSH connected · Setup incomplete");
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(hostDialog.get()).toBeNull();
  });
});
