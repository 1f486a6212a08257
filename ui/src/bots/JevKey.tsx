// The Jev key block of Settings › Bots & accounts: whether a key is saved,
// saving or removing one, and a test that asks Jev one question with it. The
// key typed lives only in the field until it is sent; it is never read back.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { jevApi, type JevTest } from "./channels_api";

/// What each reason of a failed test means to the person.
export const TEST_REASONS: Record<string, string> = {
  "no key saved": "Save a key first.",
  "timed out": "Jev did not answer within 10 seconds.",
  "unreachable": "Could not reach Jev. Check the connection and try again.",
  "key rejected": "Jev refused the key.",
  "too large": "Jev refused the test question as too large.",
  "rate limited": "Jev is limiting requests for this key. Try again in a moment.",
  "overloaded": "Jev is overloaded. Try again later.",
  "http error": "Jev answered with an error.",
  "malformed": "Jev's answer could not be understood.",
};

/// The sentence a test's outcome shows.
export function testLine(test: JevTest): string {
  if (test.ok) return `Jev answered in ${test.latencyMs} ms`;
  const reason = test.reason ?? "";
  return TEST_REASONS[reason] ?? `The test failed: ${reason || "no reason was given"}.`;
}

export const JEV_INTRO = "Jev is a fast decision model from TypeSafe that picks which bot answers a channel message that names nobody. "
  + "It needs your own Jev key from TypeSafe, which Tarn keeps in a private file and never shows again.";

export function JevKey() {
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => {
    jevApi.status().then((s) => setConfigured(s.configured), (e) => setError(errorText(e)));
  }, []);
  const change = async (run: () => Promise<{ configured: boolean }>) => {
    setBusy(true);
    setError(null);
    setTested(null);
    try {
      setConfigured((await run()).configured);
      setKey("");
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };
  const test = async () => {
    setTesting(true);
    setTested(null);
    try {
      const outcome = await jevApi.test();
      setTested({ ok: outcome.ok, text: testLine(outcome) });
    } catch (e) {
      setTested({ ok: false, text: errorText(e) });
    }
    setTesting(false);
  };
  return (
    <section className="settings-group" id="bots-jev-key" aria-label="Jev key">
      <h3>Jev key</h3>
      <p className="hint">{JEV_INTRO}</p>
      <div className="setting" data-setting>
        <p role="status" data-jev-status>{configured === null ? "" : configured ? "A key is saved" : "No key saved"}</p>
        <form onSubmit={(e) => { e.preventDefault(); if (key.trim()) void change(() => jevApi.save(key)); }}>
          <TextField type="password" label={configured ? "New key" : "Key"} autoComplete="off" spellcheck={false} value={key} error={error}
            onChange={(e) => { setKey(e.currentTarget.value); setError(null); }}
            beside={<Button type="submit" variant="primary" disabled={busy || !key.trim()}>Save key</Button>} />
        </form>
        <div className="row">
          <Button disabled={busy || !configured} onClick={() => void change(() => jevApi.clear())}>Remove key</Button>
          <Button disabled={testing || busy || !configured} onClick={() => void test()}>Test key</Button>
          {testing && <span className="form-status" role="status" aria-busy="true">Asking Jev…</span>}
          {tested && <span className={tested.ok ? "form-status" : "field-error"} role="status" data-jev-test>{tested.text}</span>}
        </div>
      </div>
    </section>
  );
}
