// The browser commands the views use, unwrapped: a refusal arrives as a
// thrown IpcRequestError with the backend's text and kind.
import { commands } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type {
  BrowserControlChanged,
  BrowserPageInfo,
  BrowserPagesChanged,
  BrowserState,
  BrowserStateChanged,
  BrowserStatus,
  BrowserThumbnail,
  BrowserThumbnailChanged,
  BrowserEngineProgress,
  EngineProgress,
  EngineStatus,
  Holder,
  PageOwner,
} from "../ipc/generated";

export const browserCommands = {
  state: () => commands.browserState().then(unwrapIpc),
  pageState: (page: number) => commands.browserPageState(page).then(unwrapIpc),
  pages: () => commands.browserPages().then(unwrapIpc),
  thumbnails: () => commands.browserThumbnails().then(unwrapIpc),
  navigate: (url: string) => commands.browserNavigate(url).then(unwrapIpc),
  back: () => commands.browserBack().then(unwrapIpc),
  forward: () => commands.browserForward().then(unwrapIpc),
  reload: (ignoreCache: boolean) => commands.browserReload(ignoreCache).then(unwrapIpc),
  stop: () => commands.browserStop().then(unwrapIpc),
  newPage: (worktreePath: string, url: string | null) => commands.browserPageNew(worktreePath, url).then(unwrapIpc),
  showPage: (page: number) => commands.browserPageShow(page).then(unwrapIpc),
  closePage: (page: number) => commands.browserPageClose(page).then(unwrapIpc),
  detach: (page: number) => commands.browserPageDetach(page).then(unwrapIpc),
  attach: (page: number) => commands.browserPageAttach(page).then(unwrapIpc),
  place: (page: number, x: number, y: number, width: number, height: number) =>
    commands.browserPlace(page, x, y, width, height).then(unwrapIpc),
  hide: () => commands.browserHide().then(unwrapIpc),
  open: () => commands.browserOpen(null).then(unwrapIpc),
  takeControl: (page: number) => commands.browserPageTakeControl(page).then(unwrapIpc),
  handBack: (page: number) => commands.browserPageHandBack(page).then(unwrapIpc),
  assignAgent: (page: number) => commands.browserPageAssignAgent(page).then(unwrapIpc),
  engineStatus: () => commands.browserEngineStatus().then(unwrapIpc),
  engineInstall: (force: boolean) => commands.browserEngineInstall(force).then(unwrapIpc),
  engineRemove: () => commands.browserEngineRemove().then(unwrapIpc),
  engineCancel: () => commands.browserEngineCancel().then(unwrapIpc),
};
