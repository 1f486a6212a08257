// A bot's own MCP servers in its drawer: the list without secrets, a pasted
// configuration reviewed before it is saved, a test of one server with the
// tools it offers, and removal.
import { useEffect, useState } from "react";
import { Plug, Trash2 } from "lucide-react";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useFirstRead } from "./drawer_reads";
import { mcpApi, type BotMcpProbe, type BotMcpReview, type BotMcpServer } from "./mcp_api";

const EXAMPLE = '{"mcpServers": {"name": {"command": "program", "args": []}}}';

function ProbeResult({ probe }: { probe: BotMcpProbe | "testing" }) {
  if (probe === "testing") return <p className="mcp-probe" role="status">Testing…</p>;
  if (probe.status === "failed") return <p className="mcp-probe field-error" role="alert">{probe.message}</p>;
  const tools = probe.tools.length ? probe.tools.join(", ") : "no tools";
  return <p className="mcp-probe" role="status">Connected. Tools: {tools}</p>;
}

function ServerRow({ server, probe, onTest, onRemove }: {
  server: BotMcpServer;
  probe?: BotMcpProbe | "testing";
  onTest: () => void;
  onRemove: () => void;
}) {
  return (
    <li className="mcp-server" aria-label={server.name}>
      <div className="mcp-server-head">
        <strong>{server.name}</strong>
        <span className="mcp-target">{server.kind === "url" ? "Address" : "Command"}: {server.target || "(none)"}</span>
      </div>
      <div className="drawer-actions">
        <Button icon={Plug} disabled={probe === "testing"} onClick={onTest}>Test</Button>
        <Button variant="danger" icon={Trash2} onClick={onRemove}>Remove</Button>
      </div>
      {probe && <ProbeResult probe={probe} />}
    </li>
  );
}

function ReviewPanel({ review, onSave, onCancel, busy }: {
  review: BotMcpReview;
  onSave: () => void;
  onCancel: () => void;
  busy: boolean;
}) {
  return (
    <div className="mcp-review" role="region" aria-label="Review">
      <p>Saving adds or changes these servers:</p>
      <ul>
        {review.servers.map((s) => (
          <li key={s.name}>{s.name}: {s.target || "(none)"}{review.replacing.includes(s.name) ? " (replaces the saved one)" : ""}</li>
        ))}
      </ul>
      <p className="hint">Digest <code className="mcp-digest">{review.digest}</code></p>
      <div className="drawer-actions">
        <Button variant="primary" disabled={busy} onClick={onSave}>Save servers</Button>
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </div>
  );
}

/// The MCP servers section of the bot drawer.
export function McpView({ botId }: { botId: string }) {
  const [servers, setServers] = useState<BotMcpServer[] | null>(null);
  const [config, setConfig] = useState("");
  const [review, setReview] = useState<BotMcpReview | null>(null);
  const [probes, setProbes] = useState<Record<string, BotMcpProbe | "testing">>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setServers(null);
    setProbes({});
    mcpApi.servers(botId).then(setServers, (e) => setError(errorText(e)));
  }, [botId]);
  useFirstRead(servers !== null || error !== null);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };
  const doReview = () => run(async () => setReview(await mcpApi.review(botId, config)));
  const save = () => run(async () => {
    if (!review) return;
    setServers(await mcpApi.addReviewed(botId, config, review.digest));
    setReview(null);
    setConfig("");
  });
  const test = async (name: string) => {
    setProbes((p) => ({ ...p, [name]: "testing" }));
    try {
      const probe = await mcpApi.probe(botId, name);
      setProbes((p) => ({ ...p, [name]: probe }));
    } catch (e) {
      setProbes((p) => ({ ...p, [name]: { status: "failed", message: errorText(e) } }));
    }
  };
  const remove = (name: string) => run(async () => {
    setServers(await mcpApi.remove(botId, name));
    setProbes(({ [name]: _gone, ...rest }) => rest);
  });
  return (
    <section className="drawer-section" aria-label="MCP servers">
      <h3>MCP servers</h3>
      {/* As long as the empty list's two lines, so nothing below moves when it comes. */}
      {servers === null && !error && <p className="hint">Loading the bot's MCP servers. Paste a configuration below to add one.</p>}
      {servers?.length === 0 && <p className="hint">No MCP servers yet. Paste a configuration below to add one.</p>}
      {servers && servers.length > 0 && (
        <ul className="mcp-servers">
          {servers.map((s) => (
            <ServerRow key={s.name} server={s} probe={probes[s.name]} onTest={() => void test(s.name)} onRemove={() => void remove(s.name)} />
          ))}
        </ul>
      )}
      <TextField
        multiline
        label="Server configuration"
        hint="An mcpServers object, as MCP programs write it."
        placeholder={EXAMPLE}
        rows={5}
        value={config}
        onChange={(e) => { setConfig(e.currentTarget.value); setReview(null); }}
      />
      {!review && (
        <div className="drawer-actions">
          <Button disabled={busy || !config.trim()} onClick={() => void doReview()}>Review</Button>
        </div>
      )}
      {review && <ReviewPanel review={review} busy={busy} onSave={() => void save()} onCancel={() => setReview(null)} />}
      {error && <p className="field-error" role="alert">{error}</p>}
    </section>
  );
}
