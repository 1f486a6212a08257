// The connector catalogue command: one request in, the whole catalogue as the
// bot (or the profile) sees it back. No record of it carries a token.
import { commands, type CatalogRequest, type CatalogView } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type {
  CatalogAccountView, CatalogGrantView, CatalogPrompt, CatalogProvider, CatalogRepositoryView, CatalogRequest, CatalogView,
} from "../ipc/generated";

export const catalogApi = {
  /// Runs one request for the bot, or for the profile when `botId` is null.
  run: async (botId: string | null, request: CatalogRequest): Promise<CatalogView> =>
    unwrapIpc(await commands.botsCatalog(botId, request)),
  /// Opens an address in the outside browser.
  openLink: async (url: string): Promise<void> => {
    unwrapIpc(await commands.openLink(url));
  },
};
