import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import type { ChatGptStatus } from "../ipc/generated";
import { eventHandlers } from "../main_window/event_handlers";
import { toastStore } from "../toasts/toasts";
import { ChatGptSignIn } from "./ChatGptSignIn";
import { buttonNamed } from "../test_queries";

const signedOut: ChatGptStatus = { phase: "signedOut", email: null, detail: null, signInUrl: null };
const waiting: ChatGptStatus = { phase: "signingIn", email: null, detail: null, signInUrl: null };
const signedIn: ChatGptStatus = { phase: "signedIn", email: "ana@example.com", detail: null, signInUrl: null };
const PAGE = "https://auth.openai.com/api/accounts/authorize?client_id=dynamic_agent_client&state=s";

// Every command's answer waits until the test gives it, so the order of answers and events is the test's.
let pending: Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>;
let calls: string[];
const answer = async (command: string, value: unknown, fail = false) => {
  await waitFor(() => expect(pending.has(command)).toBe(true));
  const p = pending.get(command)!;
  pending.delete(command);
  await act(async () => (fail ? p.reject(value) : p.resolve(value)));
};
const event = (status: ChatGptStatus) => act(() => eventHandlers["chat-gpt-auth-changed"]?.({ status }));
const line = () => screen.getByRole("status").textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  pending = new Map();
  calls = [];
  toastStore.set([]);
  setBridge((command) => {
    calls.push(command);
    return new Promise((resolve, reject) => pending.set(command, { resolve, reject }));
  });
});
afterEach(cleanup);

describe("ChatGPT sign-in in the settings", () => {
  it("signs in through the browser, shows the account, and signs out with progress", async () => {
    render(<ChatGptSignIn />);
    expect(screen.getByText("Sign in with the ChatGPT plan you already have. You sign in on OpenAI's page; Tarn never sees your password.")).toBeTruthy();
    await answer("bots_chatgpt_status", signedOut);
    expect(line()).toBe("Not signed in.");

    fireEvent.click(button("Continue with ChatGPT"));
    await answer("bots_chatgpt_sign_in", waiting);
    expect(line()).toBe("Waiting for the sign-in in your browser…");
    expect(button("Continue with ChatGPT").disabled).toBe(true);
    expect(button("Cancel").disabled).toBe(false);
    expect(document.querySelector("[data-chatgpt-link]")).toBeNull();
    // The attempt tells the page it waits on: shown to open by hand, with Copy.
    await event({ ...waiting, signInUrl: PAGE });
    expect(document.querySelector("[data-chatgpt-link]")!.textContent).toBe(PAGE);
    expect(screen.getByText("If no browser opened, open this link in one yourself and sign in there; Tarn keeps waiting.")).toBeTruthy();
    expect(button("Copy link")).toBeTruthy();

    await event(signedIn);
    expect(document.querySelector("[data-chatgpt-link]")).toBeNull();
    expect(line()).toBe("Signed in as ana@example.com.");
    expect(screen.queryByText(buttonNamed("Cancel"))).toBeNull();

    fireEvent.click(button("Sign out"));
    await waitFor(() => expect(line()).toBe("Signing out…"));
    expect(button("Sign out").disabled).toBe(true);
    const detail = "OpenAI did not confirm the sign-out (could not reach OpenAI: the OAuth request did not complete). Tarn removed the session anyway.";
    await answer("bots_chatgpt_sign_out", { ...signedOut, detail });
    await waitFor(() => expect(line()).toBe("Not signed in."));
    expect(document.querySelector("[data-chatgpt-detail]")!.textContent).toBe(detail);
    expect(button("Continue with ChatGPT").disabled).toBe(false);
    expect(calls).toEqual(["bots_chatgpt_status", "bots_chatgpt_sign_in", "bots_chatgpt_sign_out"]);
  });

  it.each([
    [{ phase: "signedIn", email: null, detail: "ChatGPT plan use is not enabled for this account", signInUrl: null }, "Signed in.", "Sign out"],
    [{ phase: "failed", email: null, detail: "the sign-in was refused in the browser", signInUrl: null }, "The last sign-in did not finish.", "Continue with ChatGPT"],
  ] as Array<[ChatGptStatus, string, string]>)("shows %j with its detail", async (status, text, action) => {
    render(<ChatGptSignIn />);
    await answer("bots_chatgpt_status", status);
    expect(line()).toBe(text);
    expect(document.querySelector("[data-chatgpt-detail]")!.textContent).toBe(status.detail);
    expect(button(action).disabled).toBe(false);
  });

  it("cancels a waiting attempt by signing out, and says so when an account is kept from before", async () => {
    render(<ChatGptSignIn />);
    await answer("bots_chatgpt_status", { ...waiting, email: "ana@example.com" });
    fireEvent.click(button("Cancel and sign out"));
    await waitFor(() => expect(calls).toContain("bots_chatgpt_sign_out"));
    await event(signedOut);
    await answer("bots_chatgpt_sign_out", signedOut);
    await waitFor(() => expect(line()).toBe("Not signed in."));
  });

  it("keeps an ended attempt shown when the start's answer comes after its event", async () => {
    render(<ChatGptSignIn />);
    await answer("bots_chatgpt_status", signedOut);
    fireEvent.click(button("Continue with ChatGPT"));
    await event(waiting);
    await event({ phase: "failed", email: null, detail: "could not finish the sign-in on this computer: no port", signInUrl: null });
    await answer("bots_chatgpt_sign_in", waiting);
    expect(line()).toBe("The last sign-in did not finish.");
  });

  it("tells a failed command in a notice", async () => {
    render(<ChatGptSignIn />);
    await answer("bots_chatgpt_status", signedOut);
    fireEvent.click(button("Continue with ChatGPT"));
    await answer("bots_chatgpt_sign_in", { kind: "internal", message: "the sign-in state is missing" }, true);
    await event(signedIn);
    fireEvent.click(button("Sign out"));
    await answer("bots_chatgpt_sign_out", { kind: "internal", message: "the job was cancelled" }, true);
    await waitFor(() => expect(toastStore.get().map((t) => [t.title, t.description])).toEqual([
      ["Could not start the sign-in", "the sign-in state is missing"],
      ["Could not sign out", "the job was cancelled"],
    ]));
    expect(line()).toBe("Signed in as ana@example.com.");
    expect(button("Sign out").disabled).toBe(false);
  });
});
