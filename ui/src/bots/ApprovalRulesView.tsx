// The approval rules of a bot's MCP servers in its drawer: per server, no
// tool, every tool, or the named tools wait for the person's answer.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Select, TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { approvalsApi, onApprovalsChanged, type RuleMode, type ServerRule } from "./approvals_api";
import { useFirstRead } from "./drawer_reads";
import { onServersChanged } from "./mcp_api";

const MODE_OPTIONS: { value: RuleMode; label: string }[] = [
  { value: "none", label: "No tool asks" },
  { value: "all", label: "Every tool asks" },
  { value: "tools", label: "The named tools ask" },
];

/// The names typed in a tool list: split at commas and white space, blanks dropped.
export function toolNames(text: string): string[] {
  return text.split(/[\s,]+/).filter((name) => name !== "");
}

function ServerRuleRow({ rule, save }: { rule: ServerRule; save: (mode: RuleMode, tools: string[]) => Promise<void> }) {
  const [mode, setMode] = useState<RuleMode>(rule.mode);
  const [tools, setTools] = useState(rule.tools.join(", "));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const apply = async (next: RuleMode, names: string[]) => {
    setBusy(true);
    setError(null);
    try {
      await save(next, names);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };
  const choose = (next: RuleMode) => {
    setMode(next);
    // A tool list is saved with its names; the other modes at once.
    if (next !== "tools") void apply(next, []);
  };
  return (
    <li className="approval-rule" data-server={rule.server}>
      <Select label={rule.server} options={MODE_OPTIONS} value={mode} disabled={busy}
        onChange={(e) => choose(e.currentTarget.value as RuleMode)} />
      {mode === "tools" && (
        <form onSubmit={(e) => { e.preventDefault(); void apply("tools", toolNames(tools)); }}>
          <TextField label={`Tools of ${rule.server} that ask`} hint="Tool names, separated by commas." value={tools}
            onChange={(e) => setTools(e.currentTarget.value)} />
          <Button type="submit" disabled={busy}>Save tools</Button>
        </form>
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
    </li>
  );
}

/// The drawer section of a bot's MCP approval rules.
export function ApprovalRulesView({ bot }: { bot: string }) {
  const [rules, setRules] = useState<ServerRule[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const read = () =>
      approvalsApi.rules(bot).then(
        (r) => { if (live) { setRules(r); setError(null); } },
        (e) => { if (live) setError(errorText(e)); },
      );
    void read();
    const stop = onApprovalsChanged((change) => { if (change.bot === bot) void read(); });
    // A server added or removed gains or loses its rule row at once.
    const stopServers = onServersChanged((changed) => { if (changed === bot) void read(); });
    return () => { live = false; stop(); stopServers(); };
  }, [bot]);
  useFirstRead(rules !== null || error !== null);
  const save = async (server: string, mode: RuleMode, tools: string[]) => {
    setRules(await approvalsApi.setRule(bot, server, mode, tools));
  };
  return (
    <section className="drawer-section" aria-label="MCP approvals">
      <h3>MCP approvals</h3>
      <p className="hint">Which tools of each MCP server wait for your answer before they run.</p>
      {error && <p className="field-error" role="alert">{error}</p>}
      {/* The line the empty list takes, held while it is read. */}
      {rules === null && !error && <p className="chat-note">Loading…</p>}
      {rules && rules.length === 0 && <p className="chat-note">This bot has no MCP servers.</p>}
      {rules && rules.length > 0 && (
        <ul className="approval-rules">
          {rules.map((rule) => (
            // A rule read anew starts its row afresh; a failed change keeps what was typed.
            <ServerRuleRow key={`${rule.server}:${rule.mode}:${rule.tools.join(",")}`} rule={rule} save={(mode, tools) => save(rule.server, mode, tools)} />
          ))}
        </ul>
      )}
    </section>
  );
}
