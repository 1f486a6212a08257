// The Model field of a bot's setup: a choice among the models the engine
// reports, or free text while its catalogue cannot be had, so a model the
// bot already names is never lost.
import { useEffect, useState } from "react";
import { Select, TextField, type SelectOption } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { botsApi, type BotModelCatalog } from "./bots_api";

const DEFAULT_HINT = "Leave empty to use the engine's default.";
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

/// The Model field for `provider`; `onChange` gets the model id, "" for the engine's default.
export function ModelPicker({ provider, value, onChange }: { provider: string; value: string; onChange: (model: string) => void }) {
  const [catalog, setCatalog] = useState<BotModelCatalog | null>(null);
  useEffect(() => {
    // An answer for an engine no longer chosen is dropped.
    let current = true;
    setCatalog(null);
    botsApi.models(provider).then(
      (c) => current && setCatalog(c),
      (e) => current && setCatalog({ models: [], state: "unavailable", detail: errorText(e) }),
    );
    return () => { current = false; };
  }, [provider]);

  if (catalog?.state === "ready") {
    const description = catalog.models.find((m) => m.id === value)?.description;
    return (
      <Select label="Model" hint={description ?? DEFAULT_HINT} options={modelOptions(catalog, value)} value={value}
        onChange={(e) => onChange(e.currentTarget.value)} />
    );
  }
  const why = catalog === null ? "Loading the engine's models…" : catalog.detail;
  return (
    <TextField label="Model" hint={why ? `${why} ${DEFAULT_HINT}` : DEFAULT_HINT} value={value}
      onChange={(e) => onChange(e.currentTarget.value)} />
  );
}
