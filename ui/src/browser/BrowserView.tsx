// The browser view: address bar, history buttons, the page's load state and
// error, and the page area the native view is drawn over. In the main window
// it shows the page shown there; in a page window, that window's page.
import { useEffect, useRef, useState } from "react";
import { ArrowLeft, ArrowRight, RotateCw, X } from "lucide-react";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { browserCommands } from "./browser_api";
import { attachPage, browserStore, isEngineFailure, setBrowserOpen, type BrowserFailure } from "./browser_store";
import { AgentActivityLine } from "./AgentActivityLine";
import { EngineCardAction } from "./EngineControls";
import { PageControls } from "./PageControls";
import { usePagePlacement } from "./use_page_placement";
import "./browser.css";
import { Button, IconButton } from "../components/Button";
import { TextField } from "../components/fields";
import { EmptyState } from "../components/EmptyState";

// A development build's own engine comes from scripts/run; a packaged Tarn
// downloads it, so its users never see that footnote.
const fromSource = () => import.meta.env.VITE_TARN_FROM_SOURCE === "1";

// The card says in words what the failure's text says for the log: the
// browser wants its engine. The text itself would only repeat it.
function EngineCard({ failure }: { failure: BrowserFailure }) {
  const outdated = failure.kind === "browserEngineOutdated";
  return (
    <div className="browser-engine-card" data-engine-card={outdated ? "outdated" : "missing"}>
      <h2>{outdated ? "The browser engine needs an update" : "The browser needs its engine"}</h2>
      <p>
        {outdated
          ? "The installed engine was made for another version of Tarn. Download the one that matches."
          : "The browser runs as a separate program that is downloaded once and kept on this computer."}
      </p>
      <EngineCardAction outdated={outdated} />
      {fromSource() && (
        <p className="hint engine-footnote">Building Tarn from source? scripts/run puts the engine it built in place.</p>
      )}
    </div>
  );
}

/// `windowPage`: the page of this page window; absent in the main window.
export function BrowserView({ windowPage }: { windowPage?: number }) {
  const { state, failure } = useStore(browserStore);
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const inWindow = windowPage !== undefined;
  const page = state?.page ?? null;
  const engineCard = !inWindow && isEngineFailure(failure) ? failure : null;
  const detachedHere = !inWindow && page !== null && state?.detached === true;
  const placed = engineCard || detachedHere ? null : inWindow ? windowPage : page;
  const barPage = inWindow ? windowPage : page;
  usePagePlacement(area, placed);

  // A typed address belongs to the page it was typed for.
  useEffect(() => {
    setDraft(null);
    setError(null);
  }, [page]);

  // The shown-page commands act on the page shown to the person: a page
  // window makes its own page that one first.
  const act = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      if (inWindow) await browserCommands.showPage(windowPage);
      await action();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };
  const url = draft ?? state?.url ?? "";
  const noPage = page === null;
  const loading = state?.loading === true;

  return (
    <section className="browser-view" aria-label="Browser" aria-busy={loading} data-browser-view>
      <form
        className="browser-toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          void act(() => browserCommands.navigate(url)).then((ok) => ok && setDraft(null));
        }}
      >
        <IconButton icon={ArrowLeft} label="Back" disabled={!state?.canGoBack} onClick={() => void act(browserCommands.back)} />
        <IconButton icon={ArrowRight} label="Forward" disabled={!state?.canGoForward} onClick={() => void act(browserCommands.forward)} />
        {loading ? (
          <IconButton icon={X} label="Stop" onClick={() => void act(browserCommands.stop)} />
        ) : (
          <IconButton icon={RotateCw} label="Reload" title="Reload (Shift: without the cache)" disabled={noPage}
            onClick={(e) => void act(() => browserCommands.reload(e.shiftKey))} />
        )}
        <TextField
          className="browser-address"
          label="Address"
          hideLabel
          aria-label="Address"
          placeholder="Enter an address"
          spellcheck={false}
          disabled={noPage}
          value={url}
          onChange={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              setDraft(null);
              setError(null);
            }
          }}
        />
        {!inWindow && (
          <IconButton icon={X} label="Close the browser view" onClick={() => setBrowserOpen(false)} />
        )}
      </form>
      {barPage !== null && <PageControls page={barPage} />}
      <AgentActivityLine />
      {loading && <div className="browser-loading" role="progressbar" aria-label="Loading the page" />}
      {error && <p role="alert" className="field-error browser-error" data-browser-error>{error}</p>}
      {!error && !engineCard && state?.error && (
        <p role="alert" className="field-error browser-error" data-page-error>{state.error}</p>
      )}
      {failure && !engineCard && <p role="alert" className="field-error browser-error" data-browser-failure>{failure.message}</p>}
      {engineCard ? (
        <EngineCard failure={engineCard} />
      ) : detachedHere ? (
        <div className="browser-placeholder">
          <p>This page is open in a separate window.</p>
          <Button onClick={() => void attachPage(page)}>Bring it back</Button>
        </div>
      ) : noPage && !inWindow ? (
        <div className="browser-placeholder"><EmptyState text="No page is shown. Open one from the Browser tab." /></div>
      ) : (
        <div className="browser-page-area" ref={area} data-browser-page-area />
      )}
    </section>
  );
}
