// A catalogue backend in memory for tests: it keeps the accounts with their
// secrets, the bots' grants and the one open sign-in, admits and answers the
// requests with the backend's sentences, and builds views that carry no secret.
import { setInvoke } from "../ipc/invoke";
import type { CatalogAccountView, CatalogPrompt, CatalogProvider, CatalogRepositoryView, CatalogRequest, CatalogView } from "./catalog_api";

interface Account {
  id: string;
  provider: CatalogProvider;
  label: string;
  officialGithub: boolean;
  secret: string;
  repositories: CatalogRepositoryView[];
}

interface Grant {
  bot: string;
  accountId: string;
  repositoryId: string | null;
  canComment: boolean;
}

export interface CatalogCall {
  botId: string | null;
  request: CatalogRequest;
}

const refusal = (message: string) => ({ kind: "changeRefused", message });
const TOKEN = /^[A-Za-z0-9_-]{43}$/;
const token = (seed: string) => (seed + "_".repeat(43)).slice(0, 43);
const PROFILE_ONLY = new Set(["start", "finishGitHub", "poll", "cancel", "disconnect"]);
const BOT_ONLY = new Set(["assign", "revokeRepository", "revoke"]);

export class CatalogFake {
  accounts: Account[] = [];
  grants: Grant[] = [];
  botNames: Record<string, string> = { ana: "Ana", ben: "Ben" };
  prompt: CatalogPrompt | null = null;
  officialGithubReady = true;
  /// The provider's page has been finished in the browser: the next poll saves the account.
  browserDone = false;
  /// The address a new sign-in's prompt carries, instead of the provider's own.
  promptUrl: string | null = null;
  retryAfterSecs = 2;
  revocationAccepted = true;
  /// Fails the next request of that action with the sentence.
  failures: Partial<Record<CatalogRequest["action"], string>> = {};
  calls: CatalogCall[] = [];
  opened: string[] = [];
  /// Answers of other commands, for views that also read them.
  others: Record<string, (args: Record<string, unknown>) => unknown> = {};
  /// Answers wait on this before they are given, when set.
  gate: Promise<void> | null = null;
  private nextId = 1;

  /// Installs the fake as the command bridge.
  install(): this {
    setInvoke(async (...[command, args]) => {
      if (command === "open_link") {
        this.opened.push(args.url);
        return null;
      }
      if (command in this.others) return this.others[command](args as Record<string, unknown>);
      if (command !== "bots_catalog") throw refusal(`no ${command}`);
      const call = { botId: args.botId, request: args.request };
      this.calls.push(structuredClone(call));
      if (this.gate) await this.gate;
      return structuredClone(this.run(call.botId, call.request));
    });
    return this;
  }

  actions(): string[] {
    return this.calls.map((c) => c.request.action);
  }

  addAccount(provider: CatalogProvider, label: string, extra: Partial<Account> = {}): Account {
    const account: Account = {
      id: `acct-${this.nextId++}`, provider, label, officialGithub: provider === "github", secret: token(`secret-${provider}-${this.nextId}`),
      repositories: [], ...extra,
    };
    this.accounts.push(account);
    return account;
  }

  private view(bot: string | null, extra: Partial<CatalogView> = {}): CatalogView {
    const accounts: CatalogAccountView[] = this.accounts.map((a) => {
      const mine = this.grants.filter((g) => g.accountId === a.id && g.bot === bot);
      const grants = mine.filter((g) => g.repositoryId !== null).map((g) => ({
        id: g.repositoryId!, label: a.repositories.find((r) => r.id === g.repositoryId)!.label, canComment: g.canComment,
      }));
      const users = [...new Set(this.grants.filter((g) => g.accountId === a.id).map((g) => g.bot))];
      return {
        id: a.id, provider: a.provider, label: a.label, assigned: mine.length > 0, officialGithub: a.officialGithub,
        repository: grants.length === 1 ? grants[0].label : null, grants, usedBy: bot === null ? users.map((u) => this.botNames[u] ?? u) : [],
      };
    });
    return { accounts, prompt: null, repositories: [], officialGithubReady: this.officialGithubReady, remoteRevoked: false, ...extra };
  }

  private account(id: string): Account {
    const account = this.accounts.find((a) => a.id === id);
    if (!account) throw refusal("This connection changed. Open it again before continuing.");
    return account;
  }

  private run(bot: string | null, request: CatalogRequest): CatalogView {
    const failure = this.failures[request.action];
    if (failure !== undefined) {
      delete this.failures[request.action];
      throw refusal(failure);
    }
    if ((PROFILE_ONLY.has(request.action) && bot !== null) || (BOT_ONLY.has(request.action) && bot === null)) {
      throw refusal("Manage accounts in Settings and grant access from a bot.");
    }
    switch (request.action) {
      case "list":
        return this.view(bot);
      case "start": {
        if (this.accounts.some((a) => a.provider === request.provider)) throw refusal("Disconnect the existing account before signing in again.");
        if (this.prompt) throw refusal("Finish or cancel an open sign-in first.");
        if (request.provider === "github" && !this.officialGithubReady) throw refusal("The official Tarn GitHub service is not configured.");
        const own = { github: "https://github.com/login/oauth/authorize", linear: "https://mcp.linear.app/authorize", sentry: "https://mcp.sentry.dev/oauth/authorize" };
        this.prompt = {
          id: `flow${this.nextId++}`, provider: request.provider, url: this.promptUrl ?? `${own[request.provider]}?client_id=tarn&state=s1`,
          needsConnectionCode: request.provider === "github", retryAfterSecs: this.retryAfterSecs,
        };
        this.browserDone = false;
        return this.view(null, { prompt: this.prompt });
      }
      case "poll": {
        const prompt = this.prompt;
        if (!prompt || prompt.id !== request.flowId) throw refusal("The sign-in expired. Start it again.");
        if (prompt.needsConnectionCode) throw refusal("Paste the connection code shown in your browser.");
        if (!this.browserDone) return this.view(null, { prompt });
        this.prompt = null;
        this.addAccount(prompt.provider, `${prompt.provider} workspace`);
        return this.view(null);
      }
      case "finishGitHub": {
        const prompt = this.prompt;
        if (!prompt || prompt.id !== request.flowId || !prompt.needsConnectionCode) throw refusal("The sign-in expired. Start it again.");
        if (!TOKEN.test(request.code.trim())) throw refusal("Paste the connection code shown in your browser.");
        this.prompt = null;
        this.addAccount("github", "octocat", {
          repositories: [{ id: "12:34", label: "octo/site" }, { id: "12:35", label: "octo/api" }, { id: "12:36", label: "octo/docs" }],
        });
        return this.view(null);
      }
      case "cancel":
        if (this.prompt?.id === request.flowId) this.prompt = null;
        return this.view(null);
      case "repositories": {
        const account = this.account(request.accountId);
        if (account.provider !== "github") throw refusal("This connection is not GitHub.");
        return this.view(bot, { repositories: account.repositories });
      }
      case "assign": {
        const account = this.account(request.accountId);
        const repo = request.repositoryId ?? null;
        if (account.provider !== "github") {
          if (repo !== null) throw refusal("Only GitHub accepts a repository here.");
          this.grants = this.grants.filter((g) => !(g.bot === bot && g.accountId === account.id));
          this.grants.push({ bot: bot!, accountId: account.id, repositoryId: null, canComment: false });
          return this.view(bot);
        }
        if (repo === null) throw refusal("Choose the GitHub repository this bot can access.");
        if (!/^\+?\d+:\+?\d+$/.test(repo)) throw refusal("Choose a GitHub repository.");
        if (!account.repositories.some((r) => r.id === repo)) throw refusal("This connection changed. Open it again before continuing.");
        const others = this.grants.filter((g) => !(g.bot === bot && g.accountId === account.id && g.repositoryId === repo));
        this.grants = [...others, { bot: bot!, accountId: account.id, repositoryId: repo, canComment: account.officialGithub && (request.canComment ?? false) }];
        return this.view(bot);
      }
      case "revokeRepository": {
        if (!/^\+?\d+:\+?\d+$/.test(request.repositoryId)) throw refusal("Choose a GitHub repository.");
        const removed = this.grants.filter((g) => g.bot === bot && g.accountId === request.accountId && g.repositoryId === request.repositoryId);
        this.grants = this.grants.filter((g) => !removed.includes(g));
        return this.view(bot, { remoteRevoked: removed.length > 0 && this.revocationAccepted });
      }
      case "revoke": {
        const removed = this.grants.filter((g) => g.bot === bot && g.accountId === request.accountId);
        this.grants = this.grants.filter((g) => !removed.includes(g));
        return this.view(bot, { remoteRevoked: false });
      }
      case "disconnect": {
        const account = this.accounts.find((a) => a.id === request.accountId);
        this.accounts = this.accounts.filter((a) => a !== account);
        this.grants = this.grants.filter((g) => g.accountId !== request.accountId);
        const ended = account !== undefined && (account.provider !== "github" || account.officialGithub) && this.revocationAccepted;
        return this.view(null, { remoteRevoked: ended });
      }
    }
  }
}
