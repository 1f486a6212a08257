// A bot's Triggers view: the list, the editor and the remove question, over
// the triggers command. One request at a time; answers that arrive after the
// view closed are dropped. A run that starts or ends is told as a change of
// the bot's connections: the list is read again then, and on nothing else.
import { useEffect, useRef, useState } from "react";
import { ArrowLeft } from "lucide-react";
import { Button } from "../../components/Button";
import { commands, events, type BotTriggerView, type TriggerConfig, type TriggerRequest, type TriggerView } from "../../ipc/generated";
import { unwrapIpc } from "../../ipc/ipc-result";
import { act } from "../act";
import { catalogApi } from "../catalog_api";
import { bots } from "../instance";
import { TriggerEditor } from "./TriggerEditor";
import { TriggerList } from "./TriggerList";
import { TriggerRemove } from "./TriggerRemove";
import { commentRepositories } from "./trigger_rules";
import "./triggers.css";

type Screen = { kind: "list" } | { kind: "edit"; row: TriggerView | null } | { kind: "remove"; row: TriggerView };

const HEADINGS = {
  list: ["Triggers", "Choose when this bot wakes up and what it should do."],
  new: ["New trigger", "New triggers stay paused until you enable them."],
  edit: ["Edit trigger", "Saving changes pauses this trigger until you enable it again."],
} as const;

function failure(e: unknown, list: boolean): string {
  if (e instanceof Error && e.message) return e.message;
  return list ? "Could not load triggers." : "Could not update the trigger.";
}

export function BotTriggerSettings({ botId, onBack }: { botId: string; onBack: () => void }) {
  const [screen, setScreen] = useState<Screen>({ kind: "list" });
  const [view, setView] = useState<BotTriggerView | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [commentRepos, setCommentRepos] = useState<string[]>([]);
  const closed = useRef(false);
  // The person's request in flight: no second one is sent meanwhile.
  const running = useRef(false);
  // A read of the list after a change, which a request of the person waits for rather than being dropped.
  const reading = useRef<Promise<void> | null>(null);
  // A change told while a request or a read ran: the list is read once it is answered.
  const stale = useRef(false);

  // Reads the list again without marking the view busy; a failure leaves the last list.
  const refresh = (): void => {
    if (closed.current) return;
    if (running.current || reading.current) {
      stale.current = true;
      return;
    }
    stale.current = false;
    reading.current = (async () => {
      try {
        const next = unwrapIpc(await commands.botsTriggers(botId, { action: "list" }));
        if (!closed.current) {
          setView(next);
          setLoadFailed(false);
        }
      } catch {
        /* the last list stays; the next change reads again */
      }
      reading.current = null;
      if (stale.current) refresh();
    })();
  };

  const send = async (request: TriggerRequest): Promise<boolean> => {
    if (running.current || closed.current) return false;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      if (reading.current) await reading.current;
      const next = unwrapIpc(await commands.botsTriggers(botId, request));
      if (closed.current) return false;
      setView(next);
      setLoadFailed(false);
      return true;
    } catch (e) {
      if (closed.current) return false;
      setError(failure(e, request.action === "list"));
      if (request.action === "list") setLoadFailed(true);
      return false;
    } finally {
      running.current = false;
      if (!closed.current) setBusy(false);
      if (stale.current) refresh();
    }
  };

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    events.botConnectionsChanged.listen((changed) => {
      if (changed.bot === botId) refresh();
    }).then((unlisten) => (gone ? unlisten() : (stop = unlisten)), () => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [botId]);

  useEffect(() => {
    closed.current = false;
    void send({ action: "list" });
    // Without the catalogue no repository counts as allowing comments; the view works on.
    catalogApi.run(botId, { action: "list" })
      .then((catalog) => { if (!closed.current) setCommentRepos(commentRepositories(catalog)); })
      .catch(() => undefined);
    return () => { closed.current = true; };
  }, [botId]);

  const toList = () => { setError(null); setScreen({ kind: "list" }); };
  const save = async (id: string | null, config: TriggerConfig) => {
    if (await send({ action: "save", id, config })) setScreen({ kind: "list" });
  };
  const remove = async (row: TriggerView) => {
    if (await send({ action: "remove", id: row.id })) setScreen({ kind: "list" });
  };

  const [title, subtitle] = screen.kind === "list" ? HEADINGS.list
    : screen.kind === "remove" ? ["Remove this trigger?", `“${screen.row.config.name}” will no longer start runs. This does not remove its webhook or past conversations.`]
      : screen.row ? HEADINGS.edit : HEADINGS.new;

  return (
    <section className="trigger-settings" aria-label="Triggers">
      <Button variant="quiet" icon={ArrowLeft} onClick={screen.kind === "list" ? onBack : toList}>
        {screen.kind === "list" ? "Back to configuration" : "Back to triggers"}
      </Button>
      <h3>{title}</h3>
      <p className="hint">{subtitle}</p>
      {screen.kind === "list" && (
        <>
          {error && <p className="field-error" role="alert">{error}</p>}
          {view === null && !loadFailed && <p className="hint" role="status">Loading triggers…</p>}
          {loadFailed && view === null && <Button disabled={busy} onClick={() => void send({ action: "list" })}>Retry</Button>}
          {view && (
            <TriggerList view={view} busy={busy} commentRepos={commentRepos}
              onNew={() => { setError(null); setScreen({ kind: "edit", row: null }); }}
              onEdit={(row) => { setError(null); setScreen({ kind: "edit", row }); }}
              onRemove={(row) => { setError(null); setScreen({ kind: "remove", row }); }}
              onEnable={(row, enabled) => void send({ action: "enable", id: row.id, enabled })}
              onOpenConversation={(conversation) => act("Could not open the thread", () => bots.openConversation(conversation))} />
          )}
        </>
      )}
      {screen.kind === "edit" && view && (
        <TriggerEditor botId={botId} row={screen.row} sources={view.sources} commentRepos={commentRepos} busy={busy} error={error}
          onSave={(id, config) => void save(id, config)} onCancel={toList} />
      )}
      {screen.kind === "remove" && (
        <TriggerRemove row={screen.row} busy={busy} error={error} onRemove={(row) => void remove(row)} onCancel={toList} />
      )}
    </section>
  );
}
