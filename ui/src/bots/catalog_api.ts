// The connector catalogue command: one request in, the whole catalogue as the
// bot (or the profile) sees it back. No record here carries a token.
import { commands, invoke } from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import { wrapResult } from "../ipc/result";

export type CatalogProvider = "github" | "linear" | "sentry";

export type CatalogRequest =
  | { action: "list" }
  | { action: "start"; provider: CatalogProvider }
  | { action: "finishGitHub"; flowId: string; code: string }
  | { action: "poll"; flowId: string }
  | { action: "cancel"; flowId: string }
  | { action: "repositories"; accountId: string }
  | { action: "assign"; accountId: string; repositoryId: string | null; canComment: boolean }
  | { action: "revokeRepository"; accountId: string; repositoryId: string }
  | { action: "revoke"; accountId: string }
  | { action: "disconnect"; accountId: string };

export interface CatalogGrantView {
  id: string;
  label: string;
  canComment: boolean;
}

export interface CatalogAccountView {
  id: string;
  provider: CatalogProvider;
  label: string;
  assigned: boolean;
  officialGithub: boolean;
  repository: string | null;
  grants: CatalogGrantView[];
  usedBy: string[];
}

export interface CatalogRepositoryView {
  id: string;
  label: string;
}

export interface CatalogPrompt {
  id: string;
  provider: CatalogProvider;
  url: string;
  needsConnectionCode: boolean;
  retryAfterSecs: number;
}

export interface CatalogView {
  accounts: CatalogAccountView[];
  prompt: CatalogPrompt | null;
  repositories: CatalogRepositoryView[];
  officialGithubReady: boolean;
  remoteRevoked: boolean;
}

export const catalogApi = {
  /// Runs one request for the bot, or for the profile when `botId` is null.
  run: async (botId: string | null, request: CatalogRequest): Promise<CatalogView> =>
    unwrapIpc(await wrapResult<CatalogView, IpcError>(invoke<CatalogView>("bots_catalog", { botId, request }))),
  /// Opens an address in the outside browser.
  openLink: async (url: string): Promise<void> => {
    unwrapIpc(await commands.openLink(url));
  },
};
