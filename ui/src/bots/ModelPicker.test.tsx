import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { eventHandlers } from "../main_window/event_handlers";
import { settingsRequest } from "../main_window/settings_request";
import type { BotModelCatalog } from "./bots_api";
import { ModelPicker } from "./ModelPicker";

const ready: BotModelCatalog = {
  state: "ready",
  detail: null,
  models: [
    { id: "sonnet", name: "Sonnet", description: "claude-sonnet-9 · Fast" },
    { id: "opus", name: "Opus", description: null },
  ],
};
const signedOut: BotModelCatalog = { state: "signedOut", detail: "Sign in to Claude Code to load its model catalog.", models: [] };
const disabled: BotModelCatalog = { state: "disabled", detail: "Turn on ChatGPT plan usage in Settings → Bots & accounts.", models: [] };

// Each provider's answer waits until the test releases it, so the order of answers is the test's.
let pending: Map<string, (catalog: BotModelCatalog) => void>;
const asked: string[] = [];
const answer = async (provider: string, catalog: BotModelCatalog) => {
  await waitFor(() => expect(pending.has(provider)).toBe(true));
  pending.get(provider)!(catalog);
  pending.delete(provider);
};

beforeEach(() => {
  pending = new Map();
  asked.length = 0;
  setBridge((command, args) => {
    expect(command).toBe("bots_models");
    const provider = args.provider as string;
    asked.push(provider);
    return new Promise((resolve) => pending.set(provider, resolve));
  });
});
afterEach(cleanup);

function Form({ provider, model }: { provider: string; model: string }) {
  const [value, setValue] = useState(model);
  return <><ModelPicker provider={provider} value={value} onChange={setValue} /><output>{value}</output></>;
}
// Lets every answer already given run its callbacks and render: queued tasks run after all pending promise jobs.
const settled = async () => {
  for (let i = 0; i < 2; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const field = () => screen.getByLabelText("Model") as HTMLInputElement | HTMLSelectElement;
const hint = () => document.querySelector(".hint")?.textContent;

describe("model picker", () => {
  it("offers the catalogue's models, keeping a model it no longer lists", async () => {
    render(<Form provider="claude" model="old-model" />);
    // While it loads, the field stands as the choice it will be, showing the bot's model.
    expect(hint()).toBe("Loading the engine's models…");
    expect([field().tagName, field().value, (field() as HTMLSelectElement).disabled]).toEqual(["SELECT", "old-model", true]);
    await answer("claude", ready);
    await waitFor(() => expect((field() as HTMLSelectElement).disabled).toBe(false));
    const options = [...(field() as HTMLSelectElement).options].map((o) => [o.value, o.text]);
    expect(options).toEqual([["", "Engine default"], ["sonnet", "Sonnet"], ["opus", "Opus"], ["old-model", "old-model (not in the catalog)"]]);
    expect(field().value).toBe("old-model");

    fireEvent.change(field(), { target: { value: "sonnet" } });
    expect(document.querySelector("output")!.textContent).toBe("sonnet");
    expect(hint()).toBe("claude-sonnet-9 · Fast");
  });

  it("keeps the free-text model and shows why when the catalogue is not ready", async () => {
    const cases: Array<[string, BotModelCatalog]> = [["claude", signedOut], ["chatgpt", disabled]];
    for (const [provider, catalog] of cases) {
      const view = render(<Form provider={provider} model="my-model" />);
      await answer(provider, catalog);
      await waitFor(() => expect(hint()).toBe(`${catalog.detail} Leave empty to use the engine's default.`));
      expect(field().tagName).toBe("INPUT");
      expect(field().value).toBe("my-model");
      fireEvent.input(field(), { target: { value: "typed" } });
      expect(document.querySelector("output")!.textContent).toBe("typed");
      view.unmount();
    }
  });

  it("asks again when the engine changes and drops the answer for the old one", async () => {
    const view = render(<Form provider="claude" model="" />);
    view.rerender(<Form provider="chatgpt" model="" />);
    await answer("chatgpt", disabled);
    await waitFor(() => expect(hint()).toContain(disabled.detail!));
    await answer("claude", ready);
    await settled();
    expect(field().tagName).toBe("INPUT");
    expect(hint()).toContain(disabled.detail!);
    expect(asked).toEqual(["claude", "chatgpt"]);
  });

  it("shows a failed call's text in place of the catalogue", async () => {
    setBridge(() => Promise.reject({ kind: "internal", message: "the backend is gone" }));
    render(<Form provider="claude" model="kept" />);
    await waitFor(() => expect(hint()).toBe("The backend is gone. Leave empty to use the engine's default."));
    expect(field().value).toBe("kept");
  });

  it("for ChatGPT, leads to the settings while it has no catalogue and asks again when the sign-in changes", async () => {
    render(<Form provider="chatgpt" model="" />);
    await answer("chatgpt", disabled);
    const signedOutChatgpt: BotModelCatalog = { state: "signedOut", detail: "sign in with ChatGPT in Settings → Bots & accounts to continue", models: [] };
    const states: BotModelCatalog[] = [signedOutChatgpt, { state: "unavailable", detail: "could not reach OpenAI: timed out", models: [] }, ready];
    for (const next of [disabled, ...states]) {
      if (next !== disabled) {
        eventHandlers["chat-gpt-auth-changed"]?.({ status: { phase: "signedIn", email: "ana@example.com", detail: null, signInUrl: null } });
        await answer("chatgpt", next);
      }
      if (next.state === "ready") {
        await waitFor(() => expect(field().tagName).toBe("SELECT"));
        expect(screen.queryByRole("button", { name: "Open Settings → Bots & accounts" })).toBeNull();
      } else {
        // The backend's clause reads as a sentence of its own before the field's own hint.
        const sentences: Record<string, string> = {
          disabled: `${disabled.detail} Leave empty to use the engine's default.`,
          signedOut: "Sign in with ChatGPT in Settings → Bots & accounts to continue. Leave empty to use the engine's default.",
          unavailable: "Could not reach OpenAI: timed out. Leave empty to use the engine's default.",
        };
        await waitFor(() => expect(hint()).toBe(sentences[next.state]));
        settingsRequest.set(null);
        fireEvent.click(screen.getByRole("button", { name: "Open Settings → Bots & accounts" }));
        expect(settingsRequest.get()).toBe("bots");
      }
    }
    expect(asked).toEqual(["chatgpt", "chatgpt", "chatgpt", "chatgpt"]);
  });

  it("offers no way to the settings for another engine, nor asks again on the sign-in's events", async () => {
    render(<Form provider="claude" model="" />);
    await answer("claude", signedOut);
    await waitFor(() => expect(hint()).toContain(signedOut.detail!));
    eventHandlers["chat-gpt-auth-changed"]?.({ status: { phase: "signedOut", email: null, detail: null, signInUrl: null } });
    await settled();
    expect(screen.queryByRole("button")).toBeNull();
    expect(asked).toEqual(["claude"]);
  });
});
