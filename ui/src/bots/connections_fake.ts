// A webhook connections backend in memory for tests: every bot's records with
// their secrets, the receiver's state, and the actions with the backend's
// sentences. Views carry no secret; only create and rotate answer one.
import type { ConnectionAction, ConnectionKind, ConnectionUpdate, ConnectionView } from "../ipc/generated";
import type { CatalogFake } from "./catalog_fake";

interface StoredConnection {
  bot: string;
  secret: string;
  sharedFrom: string | null;
  repositoryId: string;
  view: ConnectionView;
}

export interface ConnectionsCall {
  botId: string;
  request: ConnectionAction;
}

const refusal = (message: string) => ({ kind: "changeRefused", message });
const PORT = 47180;

export class ConnectionsFake {
  records: StoredConnection[] = [];
  receiverRunning = true;
  /// Why the receiver stopped for good; a create, a test or an enable starts it again.
  receiverStopped: string | null = null;
  calls: ConnectionsCall[] = [];
  /// Fails the next request of that action with the sentence.
  failures: Partial<Record<ConnectionAction["action"], string>> = {};
  /// Runs inside the next create, before its answer: another window's change, say.
  duringCreate: (() => void) | null = null;
  /// Answers of this action wait on this before they are given, when set.
  gates: Partial<Record<ConnectionAction["action"], Promise<void>>> = {};
  private next = 1;

  /// Answers `bots_connections` beside the catalogue fake's commands.
  install(catalog: CatalogFake): this {
    catalog.others.bots_connections = async (args) => {
      const call = structuredClone({ botId: args.botId as string, request: args.request as ConnectionAction });
      this.calls.push(call);
      const gate = this.gates[call.request.action];
      if (gate) await gate;
      return structuredClone(this.run(call.botId, call.request));
    };
    return this;
  }

  sent(action: ConnectionAction["action"]): ConnectionAction[] {
    return this.calls.filter((c) => c.request.action === action).map((c) => c.request);
  }

  /// Adds a record as if made earlier; answers its view for the test to change.
  add(bot: string, kind: ConnectionKind, extra: Partial<ConnectionView> = {}, repositoryId = ""): ConnectionView {
    const id = this.newId();
    const local = `http://127.0.0.1:${PORT}/hooks/${id}`;
    const view: ConnectionView = {
      id, relay: "", url: local, localUrl: local, kind, repo: "", enabled: false, tested: false, recent: [],
      ...(kind === "generic" ? { signingVersion: 2 } : {}), ...extra,
    };
    this.records.push({ bot, secret: `secret-${id}`, sharedFrom: null, repositoryId, view });
    return view;
  }

  private newId(): string {
    return (this.next++).toString(16).padStart(32, "0");
  }

  private list(bot: string, signingSecret: string | null = null): ConnectionUpdate {
    const connections = this.records.filter((r) => r.bot === bot).map((r) => r.view);
    const told = this.receiverStopped !== null && connections.some((c) => c.localUrl);
    return { connections, signingSecret, ...(told ? { receiverStopped: this.receiverStopped! } : {}) };
  }

  private own(bot: string, id: string): StoredConnection {
    const record = this.records.find((r) => r.bot === bot && r.view.id === id);
    if (!record) throw refusal("Connection not found.");
    return record;
  }

  private changeable(record: StoredConnection): void {
    if (record.view.shared) throw refusal("Manage this shared webhook from its original connection.");
    if (!record.view.localUrl) {
      throw refusal("This webhook used the former relay, which Tarn no longer contacts. Remove it and create a new local webhook, then update the sender.");
    }
  }

  private run(bot: string, request: ConnectionAction): ConnectionUpdate {
    const failure = this.failures[request.action];
    if (failure !== undefined) {
      delete this.failures[request.action];
      throw refusal(failure);
    }
    if (request.action === "create" || request.action === "test" || (request.action === "setEnabled" && request.enabled)) {
      this.receiverStopped = null;
    }
    switch (request.action) {
      case "list":
        return this.list(bot);
      case "refresh":
        this.own(bot, request.id);
        return this.list(bot);
      case "create": {
        if (!this.receiverRunning) throw refusal("The bot receiver isn't running.");
        const origin = request.publicOrigin.trim();
        if (origin !== "" && !/^https:\/\/[a-z0-9.-]+(:\d+)?$/.test(origin)) throw refusal("Enter an HTTPS public origin, without a path.");
        let repo = "";
        if (request.kind === "github") {
          repo = request.repo.trim().toLowerCase();
          if (!/^[a-z0-9-]{1,39}\/[a-z0-9._-]{1,100}$/.test(repo)) throw refusal("Enter the GitHub repository as owner/repository.");
        }
        if (request.kind === "githubEvents") {
          if (request.repositoryId === "") throw refusal("Grant this bot access to that repository first.");
          repo = "octo/site";
        }
        this.duringCreate?.();
        this.duringCreate = null;
        const view = this.add(bot, request.kind, { repo }, request.repositoryId);
        if (origin !== "") view.url = `${origin}/hooks/${view.id}`;
        return this.list(bot, this.records.at(-1)!.secret);
      }
      case "reusableGitHubEvents":
        return {
          connections: this.records
            .filter((r) => r.bot !== bot && r.view.kind === "githubEvents" && !r.view.shared && r.repositoryId === request.repositoryId)
            .map((r) => r.view),
          signingSecret: null,
        };
      case "attachGitHubEvents": {
        const source = this.records.find((r) => r.view.id === request.sourceId && r.bot !== bot);
        if (!source) throw refusal("Connection not found.");
        const id = this.newId();
        this.records.push({ bot, secret: "", sharedFrom: source.view.id, repositoryId: request.repositoryId, view: { ...structuredClone(source.view), id, shared: true } });
        return this.list(bot);
      }
      case "test": {
        const record = this.own(bot, request.id);
        this.changeable(record);
        if (!this.receiverRunning) throw refusal("The bot receiver isn't running.");
        record.view.tested = true;
        record.view.recent = [{ id: record.view.recent.length + 1, at: 1_800_000_000, kind: "test", runId: null }, ...record.view.recent];
        return this.list(bot);
      }
      case "setEnabled": {
        const record = this.own(bot, request.id);
        this.changeable(record);
        if (request.enabled && (!record.view.tested || !this.receiverRunning)) throw refusal("Test the local webhook before enabling it.");
        record.view.enabled = request.enabled;
        return this.list(bot);
      }
      case "rotate": {
        const record = this.own(bot, request.id);
        this.changeable(record);
        record.secret = `rotated-${this.next++}`;
        Object.assign(record.view, { enabled: false, tested: false });
        return this.list(bot, record.secret);
      }
      case "remove": {
        const record = this.own(bot, request.id);
        this.records = this.records.filter((r) => r !== record);
        return this.list(bot);
      }
    }
  }
}
