import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import type { JevTest } from "./channels_api";
import { JEV_INTRO, JevKey } from "./JevKey";

// The key file as the Jev commands keep it: a trimmed key without spaces, up to 512 characters.
const KEY_RULE = "the key is empty, has spaces, or is longer than 512 characters";
const SECRET = "jev-live-7Qx9ZpK2mW4v";
let saved: string | null;
let testAnswer: () => Promise<JevTest> | JevTest;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];

function backend(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case "bots_jev_status": return { configured: saved !== null };
    case "bots_jev_save_key": {
      const key = (args.key as string).trim();
      if (!key || key.length > 512 || /\s/.test(key)) throw { kind: "invalidBot", message: KEY_RULE };
      saved = key;
      return { configured: true };
    }
    case "bots_jev_clear_key": saved = null; return { configured: false };
    case "bots_jev_test": return saved === null ? { ok: false, latencyMs: 0, reason: "no key saved" } : testAnswer();
    default: return null;
  }
}

beforeEach(() => {
  saved = null;
  sent.length = 0;
  testAnswer = () => ({ ok: true, latencyMs: 42, reason: null });
  setBridge(async (command, args) => {
    sent.push({ command, args });
    return structuredClone(await backend(command, args));
  });
});
afterEach(cleanup);

const status = () => document.querySelector("[data-jev-status]")!.textContent;
const field = () => screen.getByLabelText(/^(Key|New key)$/) as HTMLInputElement;
const testLine = () => document.querySelector("[data-jev-test]")?.textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("the Jev key in the settings", () => {
  it("saves a key without ever showing it again, refuses a bad one in place, and removes it", async () => {
    render(<JevKey />);
    await waitFor(() => expect(status()).toBe("No key saved"));
    expect(field().type).toBe("password");
    expect(button("Remove key").disabled).toBe(true);
    expect(button("Test key").disabled).toBe(true);
    expect(screen.getByText(JEV_INTRO)).toBeTruthy();

    fireEvent.input(field(), { target: { value: "two words" } });
    fireEvent.click(button("Save key"));
    expect((await screen.findByRole("alert")).textContent).toBe(KEY_RULE);
    expect(field().value).toBe("two words");
    expect(status()).toBe("No key saved");

    fireEvent.input(field(), { target: { value: `  ${SECRET}  ` } });
    fireEvent.click(button("Save key"));
    await waitFor(() => expect(status()).toBe("A key is saved"));
    expect(button("Test key").disabled).toBe(false);
    expect(sent.filter((c) => c.command === "bots_jev_save_key").map((c) => c.args.key)).toEqual(["two words", `  ${SECRET}  `]);
    expect(saved).toBe(SECRET);
    expect(field().value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.body.innerHTML).not.toContain(SECRET);
    for (const input of document.querySelectorAll("input")) expect(input.value).not.toContain(SECRET);

    fireEvent.click(button("Remove key"));
    await waitFor(() => expect(status()).toBe("No key saved"));
    expect(saved).toBeNull();
    expect(button("Test key").disabled).toBe(true);
    expect(sent.some((c) => c.command === "bots_jev_test")).toBe(false);
  });

  it("shows the test's progress, then how long Jev took", async () => {
    saved = SECRET;
    let answer: (t: JevTest) => void = () => {};
    testAnswer = () => new Promise((done) => { answer = done; });
    render(<JevKey />);
    await waitFor(() => expect(status()).toBe("A key is saved"));
    fireEvent.click(button("Test key"));
    expect(await screen.findByText("Asking Jev…")).toBeTruthy();
    expect(button("Test key").disabled).toBe(true);
    await act(() => answer({ ok: true, latencyMs: 187, reason: null }));
    await waitFor(() => expect(testLine()).toBe("Jev answered in 187 ms"));
    expect(screen.queryByText("Asking Jev…")).toBeNull();
    expect(button("Test key").disabled).toBe(false);
  });

  it.each([
    ["no key saved", "Save a key first."],
    ["timed out", "Jev did not answer within 10 seconds."],
    ["unreachable", "Could not reach Jev. Check the connection and try again."],
    ["key rejected", "Jev refused the key."],
    ["too large", "Jev refused the test question as too large."],
    ["rate limited", "Jev is limiting requests for this key. Try again in a moment."],
    ["overloaded", "Jev is overloaded. Try again later."],
    ["http error", "Jev answered with an error."],
    ["malformed", "Jev's answer could not be understood."],
    ["something new", "The test failed: something new."],
  ])("tells the failed test's reason %j as a sentence", async (reason, sentence) => {
    // A key removed behind the view's back still reads "no key saved".
    saved = SECRET;
    testAnswer = () => ({ ok: false, latencyMs: 1200, reason });
    render(<JevKey />);
    await waitFor(() => expect(status()).toBe("A key is saved"));
    fireEvent.click(button("Test key"));
    await waitFor(() => expect(testLine()).toBe(sentence));
  });
});
