// The sign-in of one provider's account for the profile: a button that starts
// it, the wait for the browser (with the connection code for GitHub), and what
// stands in its way.
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";
import { useStore } from "../lib/store";
import type { CatalogProvider, CatalogView } from "./catalog_api";
import { connectionCodeReady } from "./catalog_rules";
import type { CatalogHolder } from "./catalog_store";

export const LOAD_FAILED = "Could not read account connections.";
export const CONNECTED = "Account connected. No bot has been given access automatically.";

/// Whether the provider's account was connected while this view was open: seen without one, and now with one.
export function useConnectedHere(view: CatalogView | null, provider: CatalogProvider): boolean {
  const sawNone = useRef(false);
  const connected = view?.accounts.some((a) => a.provider === provider) ?? false;
  if (view && !connected) sawNone.current = true;
  return sawNone.current && connected;
}

/// What connecting granted: nothing, said once the account is there.
export function ConnectedNote() {
  return <p role="status" className="catalog-connected">{CONNECTED}</p>;
}

/// "Could not read account connections." with the button that loads again.
export function LoadFailed({ holder }: { holder: CatalogHolder }) {
  const { busy } = useStore(holder.store);
  return (
    <div className="catalog-load-failed">
      <p className="field-error" role="alert">{LOAD_FAILED}</p>
      <Button disabled={busy} onClick={() => void holder.run({ action: "list" })}>Retry loading accounts</Button>
    </div>
  );
}

/// The last failed request's text.
export function CatalogProblem({ holder }: { holder: CatalogHolder }) {
  const { problem } = useStore(holder.store);
  return problem ? <p className="field-error" role="alert" data-catalog-problem>{problem}</p> : null;
}

function GitHubSteps({ step }: { step: 1 | 2 }) {
  return (
    <ol className="catalog-steps" aria-label="Steps">
      {["Authorize", "Connection code"].map((name, i) => (
        <li key={name} className={i + 1 === step ? "current" : undefined} aria-current={i + 1 === step ? "step" : undefined}>{name}</li>
      ))}
    </ol>
  );
}

/// The sign-in panel of one provider; `onConnected` hears once that its account exists.
export function SignInPanel({ holder, provider, onConnected }: {
  holder: CatalogHolder;
  provider: CatalogProvider;
  onConnected?: () => void;
}) {
  const { view, busy, initialError } = useStore(holder.store);
  const [code, setCode] = useState("");
  const told = useRef(false);
  const account = view?.accounts.find((a) => a.provider === provider);
  useEffect(() => {
    if (!account) return;
    setCode("");
    if (!told.current) {
      told.current = true;
      onConnected?.();
    }
  }, [account !== undefined]);

  if (initialError) return <LoadFailed holder={holder} />;
  if (account) return <ConnectedNote />;
  if (provider === "github" && view && !view.officialGithubReady) {
    return (
      <div className="catalog-sign-in">
        <p><strong>GitHub sign-in unavailable</strong></p>
        <p className="hint">This Tarn build is missing the official GitHub service URL. An updated build is needed to connect.</p>
      </div>
    );
  }
  const prompt = view?.prompt ?? null;
  const steps = provider === "github" && view ? <GitHubSteps step={prompt?.provider === "github" ? 2 : 1} /> : null;
  const cancel = (flowId: string) => {
    setCode("");
    void holder.run({ action: "cancel", flowId });
  };
  if (prompt && prompt.provider === provider) {
    const trimmed = code.trim();
    return (
      <div className="catalog-sign-in">
        {steps}
        {prompt.needsConnectionCode ? (
          <form onSubmit={(e) => {
            e.preventDefault();
            if (connectionCodeReady(code)) void holder.run({ action: "finishGitHub", flowId: prompt.id, code: trimmed });
          }}>
            <p>After authorizing Tarn on GitHub, copy the code shown in your browser and paste it here.</p>
            <TextField label="Connection code" placeholder="Paste the code from your browser" maxLength={48} autoComplete="off"
              spellcheck={false} autoCorrect="off" autoCapitalize="off" value={code}
              onInput={(e) => setCode(e.currentTarget.value)} />
            <div className="row">
              <Button type="submit" variant="primary" disabled={busy || !connectionCodeReady(code)}>Verify code</Button>
            </div>
          </form>
        ) : (
          <>
            <p>Sign in with the provider in your browser, then return here.</p>
            <div className="row">
              <Button variant="primary" disabled={busy} onClick={() => void holder.run({ action: "poll", flowId: prompt.id })}>Check connection</Button>
            </div>
          </>
        )}
        <div className="row">
          <Button disabled={busy} onClick={() => holder.reopen()}>Open sign-in again</Button>
          <Button disabled={busy} onClick={() => cancel(prompt.id)}>Cancel sign-in</Button>
        </div>
      </div>
    );
  }
  if (prompt) {
    return (
      <div className="catalog-sign-in">
        <p>Finish or cancel the other account sign-in first.</p>
        <div className="row">
          <Button disabled={busy} onClick={() => cancel(prompt.id)}>Cancel sign-in</Button>
        </div>
      </div>
    );
  }
  return (
    <div className="catalog-sign-in">
      {steps}
      <div className="row">
        <Button variant="primary" disabled={busy || !view} onClick={() => void holder.run({ action: "start", provider })}>
          {provider === "github" ? "Connect with GitHub" : "Connect account"}
        </Button>
      </div>
    </div>
  );
}
