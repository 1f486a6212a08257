// The Model field of a bot's setup: a choice among the models the engine
// reports, or free text while its catalogue cannot be had, so a model the
// bot already names is never lost. For ChatGPT it says why there is none and
// leads to the settings that mend it.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Select, TextField, type SelectOption } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { onEvent } from "../main_window/event_handlers";
import { requestSettings } from "../main_window/settings_request";
import { settings } from "../settings/settings_store";
import { botsApi, type BotModelCatalog } from "./bots_api";
import { useFirstRead } from "./drawer_reads";

const DEFAULT_HINT = "Leave empty to use the engine's default.";

/// A reason the backend words as a clause ("sign in with ChatGPT … to continue") as a sentence of its own.
export function asSentence(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) return trimmed;
  const capital = trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
  return /[.!?…]$/.test(capital) ? capital : `${capital}.`;
}
const ENGINE_DEFAULT = "";

/// The options of a ready catalogue: the engine's default first, then its
/// models, and the current model when the catalogue no longer lists it.
export function modelOptions(catalog: BotModelCatalog, value: string): SelectOption[] {
  const options = [
    { value: ENGINE_DEFAULT, label: "Engine default" },
    ...catalog.models.map((m) => ({ value: m.id, label: m.name })),
  ];
  if (value !== ENGINE_DEFAULT && !catalog.models.some((m) => m.id === value)) {
    options.push({ value, label: `${value} (not in the catalog)` });
  }
  return options;
}

// The catalogue states that the ChatGPT sign-in or the plan switch in the settings can mend.
const MENDED_IN_SETTINGS = new Set(["disabled", "signedOut", "unavailable"]);

/// The Model field for `provider`; `onChange` gets the model id, "" for the engine's default.
export function ModelPicker({ provider, value, onChange }: { provider: string; value: string; onChange: (model: string) => void }) {
  const [catalog, setCatalog] = useState<BotModelCatalog | null>(null);
  const [shownFor, setShownFor] = useState(provider);
  // The ChatGPT catalogue depends on the sign-in and the plan switch: either changing asks again.
  const [signInChanges, setSignInChanges] = useState(0);
  const planOn = useStore(settings.store).snapshot?.config.bots.chatgpt.enabled;
  const chatgpt = provider === "chatgpt";
  useEffect(() => (chatgpt ? onEvent("chat-gpt-auth-changed", () => setSignInChanges((n) => n + 1)) : undefined), [chatgpt]);
  if (shownFor !== provider) {
    // Another engine's catalogue is not shown while this one's loads.
    setShownFor(provider);
    setCatalog(null);
  }
  useEffect(() => {
    // An answer for an engine no longer chosen, or overtaken by a newer ask, is dropped.
    let current = true;
    botsApi.models(provider).then(
      (c) => current && setCatalog(c),
      (e) => current && setCatalog({ models: [], state: "unavailable", detail: errorText(e) }),
    );
    return () => { current = false; };
  }, [provider, chatgpt ? signInChanges : 0, chatgpt ? planOn : null]);
  useFirstRead(catalog !== null);

  if (catalog?.state === "ready") {
    const description = catalog.models.find((m) => m.id === value)?.description;
    return (
      <Select label="Model" hint={description ?? DEFAULT_HINT} options={modelOptions(catalog, value)} value={value}
        onChange={(e) => onChange(e.currentTarget.value)} />
    );
  }
  if (catalog === null) {
    // Shaped as the ready choice, which most catalogues are, so nothing below it moves when they come.
    return (
      <Select label="Model" hint="Loading the engine's models…" disabled value={value}
        options={[{ value, label: value === ENGINE_DEFAULT ? "Engine default" : value }]} />
    );
  }
  const why = catalog.detail;
  return (
    <>
      <TextField label="Model" hint={why ? `${asSentence(why)} ${DEFAULT_HINT}` : DEFAULT_HINT} value={value}
        onChange={(e) => onChange(e.currentTarget.value)} />
      {chatgpt && catalog && MENDED_IN_SETTINGS.has(catalog.state) && (
        <Button variant="link" onClick={() => requestSettings("bots")}>Open Settings → Bots & accounts</Button>
      )}
    </>
  );
}
