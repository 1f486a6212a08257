// Generated from the backend's command list by tarn_ui_bindings; scripts/build writes it
// again. Do not edit: change the command, record or event in the backend instead.
import { invoke } from "./bridge";
import { eventEntry } from "./event_entry";
import { wrapResult, type Result } from "./result";

export { invoke };
export type { Result };

/** An output channel the page opened. A command receives it as its token: "__CHANNEL__:" and its id. */
export interface Channel<T> {
  readonly token: string;
  /** The message type, for the type checker only. */
  readonly __message?: T;
}

export interface AppInfo {
  name: string;
  version: string;
}

export interface RemoteHost {
  id: string;
  label: string;
  alias: string;
  serverDirectory: string | null;
  status: ConnectionStatus;
  connectionDetail: string | null;
}

export type ConnectionStatus = "connecting" | "connected" | "reconnecting" | "offline" | "unsupported";

export interface HostSetupReport {
  git: RequirementState;
  gh: RequirementState;
  manager: HostSetupManager | null;
  privilege: HostSetupPrivilege;
  result: HostSetupResult;
}

export type RequirementState = "ready" | "missing" | "outdated" | "unavailable";

export type HostSetupManager = "apt" | "dnf" | "yum" | "pacman" | "zypper" | "apk";

export type HostSetupPrivilege = "root" | "sudo" | "sudoPrompt" | "manual";

export type HostSetupResult = "checked" | "installed" | "installFailed" | "manualRequired";

export type HostSetupPackage = "git" | "gh";

export type RemoteTerminalEvent =
  | {
    kind: "data";
    seq: number;
    bytes: number[];
  }
  | {
    kind: "exit";
    code: number | null;
  };

export interface RemoteWorkspace {
  id: string;
  hostId: string;
  checkout: RemoteCheckout;
  linkedRepoId: string | null;
  scopeId: string | null;
  displayName: string | null;
}

export interface RemoteCheckout {
  path: string;
  gitCommonDir: string;
  gitIdentity: string;
  branch: string | null;
  head: string;
}

export interface RemotePreview {
  id: string;
  hostId: string;
  remotePort: number;
  localPort: number;
  url: string;
  state: RemotePreviewState;
  detail: string | null;
}

export type RemotePreviewState = "connecting" | "ready" | "disconnected";

/** One page of the engine, as the interface lists it. */
export interface BrowserPageInfo {
  id: number;
  owner: PageOwner;
  url: string;
  title: string;
  loading: boolean;
  /** The harness of the agent working on this page right now, such as "claude" or "codex"; None otherwise. */
  agent: string | null;
  /** The tab is in its own window. */
  detached: boolean;
  /** The owner's agents use this tab. */
  agentPage: boolean;
  /** Who may act on the tab now: the agent, or the person who took it over. */
  holder: Holder;
}

export type PageOwner =
  /** A project's worktree: the pages its own terminals and agents open. */
  | {
    kind: "workspace";
    worktreePath: string;
  }
  /** A bot, which lives outside any project. */
  | {
    kind: "bot";
    id: string;
  };

/** Who may act on a page. */
export type Holder = "agent" | "person";

export interface PerformanceStatus {
  active: boolean;
  generation: number;
  hasData: boolean;
}

/** The live stream's address and bearer token; the token is capability material and is never printed in diagnostic output. */
export interface LiveCredentials {
  url: string;
  token: string;
}

export interface UiObservationInput {
  kind: UiObservationKind;
  durationMs: number;
  ageMs: number;
}

export type UiObservationKind = "frameGap" | "inputToFrame" | "teamNodeExpand" | "teamPan" | "botStream";

/** Where the ChatGPT sign-in stands, as the settings screen shows it. */
export interface ChatGptStatus {
  phase: ChatGptPhase;
  /** The account signed in, when there is one. */
  email: string | null;
  /** Why the last attempt or sign-out did not finish cleanly, in words. */
  detail: string | null;
  /** The sign-in page while an attempt waits on it, to open by hand when no browser came up. */
  signInUrl: string | null;
}

export type ChatGptPhase = "signedOut" | "signingIn" | "signedIn" | "failed";

export interface IpcError {
  kind: IpcErrorKind;
  message: string;
}

export type IpcErrorKind =
  | "notAGitRepo"
  | "bareRepo"
  | "repoNotFound"
  | "worktreeNotFound"
  | "invalidName"
  | "invalidCommit"
  | "commitDraft"
  | "ghNotInstalled"
  | "ghNotLoggedIn"
  | "ghNoRemote"
  | "pullRequest"
  | "invalidLink"
  | "pushUnavailable"
  | "changeRefused"
  | "invalidRepoName"
  | "invalidPullRequest"
  | "pullRequestExists"
  | "noDifference"
  | "remoteNameTaken"
  | "remoteAlreadyExists"
  | "gitHub"
  | "alreadyExists"
  | "worktreeHasChanges"
  | "cannotRemoveMainWorktree"
  | "folderNotFound"
  | "folderCycle"
  | "folderDepth"
  | "linkedFolder"
  | "git"
  | "storage"
  | "invalidConfig"
  | "invalidPath"
  | "pathNotFound"
  | "notADirectory"
  | "notAFile"
  | "fileTooLarge"
  | "binaryFile"
  | "fileChanged"
  | "fileSystem"
  | "brokenConfigFile"
  | "terminalNotFound"
  | "terminalNotRunning"
  | "terminal"
  | "orchestration"
  | "agentHooks"
  | "browserEngineMissing"
  | "browserEngineOutdated"
  | "browser"
  | "update"
  | "invalidBot"
  | "botBusy"
  | "turnInterrupted"
  | "turnNotInterrupted"
  | "turnNotQueued"
  | "teamNotFound"
  | "teamInvalid"
  | "teamRefused"
  | "internal";

/** A bot as the bots screen lists it. */
export interface BotSummary {
  id: string;
  name: string;
  color: string;
  provider: string;
  model: string | null;
  team: string | null;
}

/** The models of one provider, with the state and sentence that explain an empty list. */
export interface BotModelCatalog {
  models: ModelOption[];
  state: ModelCatalogState;
  detail: string | null;
}

/** One model a bot may pick: the id the engine passes on and the name shown. */
export interface ModelOption {
  id: string;
  name: string;
  description: string | null;
}

export type ModelCatalogState = "ready" | "disabled" | "signedOut" | "unavailable" | "unsupported";

/** A short, plain text preview across a bot's direct conversations. */
export interface BotMessagePreview {
  bot: string;
  thread: string;
  author: Author;
  text: string;
  at: number;
}

/** Who wrote a message. */
export type Author =
  | "user"
  | "bot"
  /** A reply that did not come: kept for the user to see, never sent back to the engine. */
  | "error";

/** What the form asks for when a bot is created. */
export interface NewBot {
  name: string;
  color: string;
  provider: string;
  model: string | null;
  instructions: string;
  team: string | null;
}

/** A bot as its details tab shows it: the summary, the instructions the user wrote, and its folder. */
export interface BotDetail {
  id: string;
  name: string;
  title: string | null;
  color: string;
  provider: string;
  model: string | null;
  instructions: string;
  folder: string;
  team: string | null;
}

/**
 * One message of a conversation. `at` is when it was written, in seconds since the Unix epoch.
 * `speaker` is the bot that wrote a message in a channel; a bot's own chat leaves it empty.
 */
export interface ChatMessage {
  id: string;
  author: Author;
  text: string;
  at: number;
  speaker: string | null;
  /** Set on a message that asks the person for something: a project, commands or a change. */
  request?: AccessRequest;
  image?: unknown;
  /** The person stopped this answer: its text is what had been written until then. */
  stopped?: boolean;
}

/** A bot's request, as the chat shows it. */
export interface AccessRequest {
  kind: RequestKind;
  /** What is asked: the project's name, or the command patterns. */
  items: string[];
  /** The project asked for, when the kind is `project`. */
  repoId: string | null;
  state: AccessState;
  /** The change a configuration request proposes; applied only when the person approves it. */
  configuration?: ConfigurationChange;
  githubReview?: PreparedGitHubReview;
  /** ID of the reply this nonblocking request belongs below, if it was made during a direct turn. */
  afterReply?: string;
}

/**
 * What a bot asks the person for. The card in the chat is the same for every kind: it lists the
 * items, and the person approves or refuses. Only what approving does depends on the kind.
 */
export type RequestKind =
  /** Read a registered project and coordinate workers in its team. */
  | "project"
  /** Run commands that match patterns like `minha-cli *`. */
  | "commands"
  /** Legacy card: acknowledge existing project access, but never restore a revoked grant. */
  | "workers"
  | "configuration"
  | "githubReview";

/** Where an access request stands. A request is answered once: pending becomes approved or denied. */
export type AccessState = "pending" | "approved" | "denied";

/** A change a bot proposes to its setup, applied only once the person approves it. */
export type ConfigurationChange =
  | {
    operation: "updateInstructions";
    instructions: string;
  }
  | {
    operation: "addSkill";
    path: string;
    name: string;
    digest: string;
  }
  | {
    operation: "addMcpUrl";
    name: string;
    url: string;
  }
  | {
    operation: "addMcpCommand";
    name: string;
    command: string;
    args: string[];
  }
  | {
    operation: "createBot";
    name: string;
    instructions: string;
  };

export interface PreparedGitHubReview {
  repository: string;
  generation: string;
  review: Review;
}

export interface Review {
  number: number;
  revision: GitHubPrRevision;
  draft: GitHubReviewDraft;
}

export interface GitHubPrRevision {
  headSha: string;
  baseSha: string;
}

export interface GitHubReviewDraft {
  body: string;
  comments: GitHubInlineComment[];
}

export interface GitHubInlineComment {
  path: string;
  line: number;
  side: GitHubReviewSide;
  body: string;
}

export type GitHubReviewSide = "LEFT" | "RIGHT";

/** A bounded, chronological window. Its cursor is the oldest displayed message, exclusive on the next read. */
export interface ConversationPage {
  messages: ChatMessage[];
  olderCursor: string | null;
  newerCursor: string | null;
  /** Pending access requests outside the window, so paging never hides a decision. */
  pendingRequests: ChatMessage[];
}

export interface ActivitySnapshot {
  revision: number;
  runs: ActivityRun[];
  removedReplies: string[];
}

export interface ActivityRun {
  id: string;
  replyId: string;
  author: string;
  startedAtMs: number;
  finishedAtMs: number | null;
  state: ActivityOutcome;
  steps: ActivityStep[];
  omitted: number;
}

export type ActivityOutcome = "running" | "finished" | "failed" | "stopped" | "interrupted";

export interface ActivityStep {
  id: number;
  kind: ActivityKind;
  state: ActivityOutcome;
}

export type ActivityKind = "read" | "search" | "edit" | "command" | "worker" | "review" | "tool";

/** One action of the connections panel on a bot's webhook connections. */
export type ConnectionAction =
  | { action: "list" }
  | {
    action: "create";
    kind: ConnectionKind;
    repo: string;
    repositoryId: string;
    publicOrigin: string;
  }
  | {
    action: "reusableGitHubEvents";
    repositoryId: string;
  }
  | {
    action: "attachGitHubEvents";
    sourceId: string;
    repositoryId: string;
  }
  | {
    action: "test";
    id: string;
  }
  | {
    action: "setEnabled";
    id: string;
    enabled: boolean;
  }
  | {
    action: "rotate";
    id: string;
  }
  | {
    action: "remove";
    id: string;
  }
  | {
    action: "refresh";
    id: string;
  };

export type ConnectionKind =
  /** A signed custom webhook. */
  | "generic"
  /** GitHub failed-workflow alerts, shown in the bot's activity. */
  | "github"
  /** GitHub pull-request and workflow events that fire triggers. */
  | "githubEvents";

/** The bot's connections after an action, and a new signing secret shown this once. */
export interface ConnectionUpdate {
  connections: ConnectionView[];
  signingSecret: string | null;
  receiverStopped?: string;
}

/** One webhook connection of a bot as the connections panel shows it. */
export interface ConnectionView {
  id: string;
  relay: string;
  url: string;
  localUrl?: string;
  kind: ConnectionKind;
  signingVersion?: number;
  repo: string;
  enabled: boolean;
  tested: boolean;
  recent: ConnectionDelivery[];
  shared?: boolean;
  needsRepositoryAccess?: boolean;
  needsReconfiguration?: boolean;
}

export interface ConnectionDelivery {
  id: number;
  at: number;
  kind: DeliveryKind;
  runId: string | null;
}

export type DeliveryKind = "test" | "received";

/** One request of the bot settings to a bot's triggers. */
export type TriggerRequest =
  | { action: "list" }
  | {
    action: "save";
    id: string | null;
    config: TriggerConfig;
  }
  | {
    action: "enable";
    id: string;
    enabled: boolean;
  }
  | {
    action: "remove";
    id: string;
  };

/** One trigger rule of a bot, as the user edits it. */
export interface TriggerConfig {
  name: string;
  sourceId: string;
  events: TriggerEventKind[];
  targetBranch: string | null;
  label: string | null;
  ignoreDrafts: boolean;
  instructions: string;
  skill: string | null;
  allowPublish: boolean;
  checkProfile: string | null;
  webhookPayload?: WebhookPayloadConfig;
}

export type TriggerEventKind =
  | "github.pull_request.opened"
  | "github.pull_request.reopened"
  | "github.pull_request.synchronize"
  | "github.pull_request.ready_for_review"
  | "github.workflow_run.failed"
  | "webhook.received";

export interface WebhookPayloadConfig {
  /** Conditions every delivery body must pass. */
  filters: WebhookFilter[];
  /** Paths whose values enter the event's context. */
  contextPaths: string[];
}

export interface WebhookFilter {
  /** JSON Pointer of the field the filter tests. */
  path: string;
  op: WebhookFilterOp;
  /** The value compared with; none for `exists`. */
  value: WebhookScalar | null;
}

export type WebhookFilterOp =
  /** The field holds a scalar of the same kind equal to the value. */
  | "equals"
  /** The field holds a scalar that differs from the value. */
  | "notEquals"
  /** The field is present, whatever it holds. */
  | "exists";

export type WebhookScalar =
  | { kind: "string"; value: string }
  | { kind: "number"; value: number }
  | { kind: "boolean"; value: boolean }
  | { kind: "null" };

/** A bot's triggers, the sources they can use and the latest runs. */
export interface BotTriggerView {
  triggers: TriggerView[];
  sources: TriggerSource[];
  runs: TriggerRunView[];
}

/** One stored trigger of a bot. */
export interface TriggerView {
  id: string;
  enabled: boolean;
  config: TriggerConfig;
  lastError?: string;
}

/** A connection of the bot that a trigger can take deliveries from. */
export interface TriggerSource {
  id: string;
  label: string;
  kind: ConnectionKind;
  active: boolean;
}

/** One run of a trigger; the trigger may since have been removed. */
export interface TriggerRunView {
  id: string;
  triggerId: string;
  event: TriggerEventKind;
  status: TriggerStatus;
  at: number;
  conversation: string | null;
  detail: string | null;
}

export type TriggerStatus = "queued" | "running" | "succeeded" | "failed" | "interrupted" | "skipped";

/** The bot's answer, or the reason there is none. `ok` says which. */
export interface BotReply {
  ok: boolean;
  text: string;
}

/** The identity fields edited at the top of the bot details form. */
export interface BotProfile {
  name: string;
  title: string | null;
}

/** What deleting a bot takes with it. */
export interface DeleteImpact {
  /** The bot's members in every team, then the members under them, as the removal takes them. */
  members: ImpactMember[];
  /** The workers the bot started that still run; deleting the bot stops them. */
  runningWorkers: number;
}

export interface ImpactMember {
  role: string;
  /** How many members sit directly under this one. */
  under: number;
}

/** A project the person let a bot read and coordinate workers in. */
export interface Grant {
  id: string;
  name: string;
}

/** A worker a bot started, and whether it still runs. */
export interface WorkerRow {
  memberId: string;
  role: string;
  task: string;
  taskState: TaskState;
  harness: HarnessId | null;
  /** Its own worktree when it has one, else the Team's. */
  worktreePath: string;
  sessionId: string | null;
  dispatchState: DispatchState;
  /** In charge, with a session whose terminal runs. */
  running: boolean;
  agentStatus: AgentStatus | null;
}

/** Where a member's task stands. A member with an orchestrator above it has one, and it starts pending. */
export type TaskState = "pending" | "running" | "done" | "failed" | "cancelled";

export type HarnessId = "claude" | "codex" | "opencode" | "omp";

/** Whether a started worker is still in charge of its task. A stopped worker keeps its session for the record. */
export type DispatchState = "running" | "stopped";

export type AgentStatus = "working" | "needsYou" | "done" | "idle" | "unknown";

/** A task a bot handed out, current or past, with its status and reports. */
export interface BotWorkItem {
  id: string;
  memberId: string;
  role: string;
  task: string;
  acceptance: string;
  teamWorktree: string;
  executionWorktree: string;
  /** Only while its worker's terminal runs there; never for a past task. */
  sessionId: string | null;
  origin: string | null;
  status: BotWorkStatus;
  dependsOn: string[];
  reports: BotWorkReport[];
}

/** Where a bot's work item stands. */
export type BotWorkStatus =
  | "queued"
  | "waiting"
  | "working"
  | "needsYou"
  | "turnEnded"
  | "done"
  | "failed"
  | "stopped"
  | "disconnected"
  | "unknown";

/** One report of a work item, its body shortened to 800 characters. */
export interface BotWorkReport {
  id: string;
  kind: TeamMessageKind;
  body: string;
  createdAt: number;
  hasChanges: boolean;
}

export type TeamMessageKind = "done" | "failed" | "noReport" | "needsYou" | "question" | "answer";

/** What the details tab changes in a bot's setup: the engine, the model it names, and its team. */
export interface BotSetup {
  provider: string;
  model: string | null;
  team: string | null;
}

/** The bot-wide approval choice. Project access remains a separate scope grant. */
export type ApprovalMode = "ask" | "autonomous";

/** Whether a Jev key is saved. The key itself never leaves the backend. */
export interface JevStatus {
  configured: boolean;
}

/** What the Settings test reports: whether the key works, and how long Jev took. */
export interface JevTest {
  ok: boolean;
  latencyMs: number;
  reason: string | null;
}

/** A bot's execution mode, isolation check, host exceptions and eligible tasks. */
export interface ExecutionSettings {
  mode: ExecutionMode;
  isolationError: string | null;
  alwaysHosts: string[];
  tasks: ExecutionTask[];
}

export type ExecutionMode = "legacy" | "worktree";

/** A pending task from a direct chat that can take a one-task host exception. */
export interface ExecutionTask {
  id: string;
  title: string;
  /** "local", an SSH host id, or "" when it cannot be told. */
  hostId: string;
  worktree: string;
  accessGranted: boolean;
  hostError: string | null;
}

export type HostGrantChange = "allow" | "allowTask" | "revoke" | "revokeTask";

/** A command a bot started, as the Agents tab shows it. */
export interface RunningCommand {
  session: string;
  command: string;
  running: boolean;
  /** Unix seconds. */
  startedAt: number;
  /** The last lines it printed. */
  output: string;
}

/** The memory as the details tab shows it. */
export interface MemoryView {
  text: string;
  lines: number;
  bytes: number;
  /** How many lines load into the prompt. */
  loadedLines: number;
  maxLines: number;
  maxBytes: number;
}

export interface BotHomeIndex {
  topics: BotHomeTopic[];
  reports: BotHomeReport[];
}

export interface BotHomeTopic {
  name: string;
  title: string;
}

export interface BotHomeReport {
  name: string;
  versions: number[];
}

export interface BotHomeFailure {
  kind: BotHomeFailureKind;
}

export type BotHomeFailureKind =
  | "unknownBot"
  | "conflict"
  | "notFound"
  | "tooLarge"
  | "invalidName"
  | "invalidRequest"
  | "confidential"
  | "stopped"
  | "other";

export type BotHomeFile =
  | { kind: "instructions" }
  | { kind: "memory" }
  | {
    kind: "topic";
    name: string;
  }
  | {
    kind: "report";
    name: string;
    version: number;
  };

export interface BotHomeDocument {
  text: string;
  revision: string;
}

/** A thread as the screen lists it. Times are Unix seconds; `title` is empty until it has one. */
export interface ThreadSummary {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
}

/** A turn that is not finished: the message the person sent, whose id is the turn's id, and where it stands. */
export interface TurnRecord {
  question: ChatMessage;
  state: TurnState;
}

/** Where a turn stands. A turn leaves the file once its answer is in the conversation. */
export type TurnState =
  /** Sent by the person and waiting for its turn in the thread's queue. Nothing has been asked of the engine. */
  | "queued"
  /** The engine is writing the answer, in this process. */
  | "running"
  /** The answer was not written. Only the person's retry runs the turn again. */
  | "interrupted";

/** What became of a message the person sent: answered now, or waiting in the thread's queue. */
export type Submitted =
  | {
    status: "answered";
    reply: BotReply;
  }
  | { status: "queued" };

/** A picture as the UI sends it: the file name the person chose and the PNG in standard Base64. */
export interface ImageUpload {
  name: string;
  data: string;
}

export interface FileImage {
  mime: string;
  /** The file's bytes, base64. */
  data: string;
}

/** One installed skill of a bot. */
export interface BotSkill {
  name: string;
  description: string;
}

/** An installed skill and whether the runtime loads it. */
export interface ManagedBotSkill {
  name: string;
  description: string;
  enabled: boolean;
}

/** A skill folder as install will write it, for review. */
export interface BotSkillPreview {
  name: string;
  markdown: string;
  /** The skill's files, relative to its folder, in path order. */
  files: string[];
  /** Pins the reviewed contents to what install will write. */
  digest: string;
}

/** One request of the connector panel to the connector catalogue. */
export type CatalogRequest =
  | { action: "list" }
  | {
    action: "start";
    provider: CatalogProvider;
  }
  | {
    action: "finishGitHub";
    flowId: string;
    code: string;
  }
  | {
    action: "poll";
    flowId: string;
  }
  | {
    action: "cancel";
    flowId: string;
  }
  | {
    action: "repositories";
    accountId: string;
  }
  | {
    action: "assign";
    accountId: string;
    repositoryId: string | null;
    canComment: boolean;
  }
  | {
    action: "revokeRepository";
    accountId: string;
    repositoryId: string;
  }
  | {
    action: "revoke";
    accountId: string;
  }
  | {
    action: "disconnect";
    accountId: string;
  };

export type CatalogProvider = "github" | "linear" | "sentry";

/** The connector catalogue as one bot, or the profile, sees it. It carries no credential. */
export interface CatalogView {
  accounts: CatalogAccountView[];
  prompt: CatalogPrompt | null;
  repositories: CatalogRepositoryView[];
  officialGithubReady: boolean;
  remoteRevoked: boolean;
}

/** One connected account, with what the bot in view holds of it. */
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

/** One repository a bot was granted, and whether it may post comment reviews there. */
export interface CatalogGrantView {
  id: string;
  label: string;
  canComment: boolean;
}

/** The sign-in that is open, with the address the browser opens. */
export interface CatalogPrompt {
  id: string;
  provider: CatalogProvider;
  url: string;
  needsConnectionCode: boolean;
  retryAfterSecs: number;
}

/** A repository an account can grant to a bot. */
export interface CatalogRepositoryView {
  id: string;
  label: string;
}

/** A server as the details tab lists it. Its environment and headers stay out of it. */
export interface BotMcpServer {
  name: string;
  kind: McpKind;
  /** The command the server starts, or the address it is called at. */
  target: string;
}

/** How a server is reached: a command it starts, or an address it is called at. */
export type McpKind = "command" | "url";

/** A pasted configuration before it is saved: its servers, the configured ones it would change, and the digest that ties the save to this review. */
export interface BotMcpReview {
  servers: BotMcpServer[];
  replacing: string[];
  digest: string;
}

/** The outcome of testing a saved server: its tools, or why it failed. */
export type BotMcpProbe =
  | {
    status: "connected";
    tools: string[];
  }
  | {
    status: "failed";
    message: string;
  };

/** One of a bot's servers with its rule. */
export interface ServerRule {
  server: string;
  mode: RuleMode;
  tools: string[];
}

/** How a server's tools are protected, as the screen chooses it. */
export type RuleMode = "none" | "all" | "tools";

/** A conversation a person answers in, as the screens name it: a thread of the bot, or a channel it is in. */
export interface ConversationRef {
  kind: ConversationKind;
  id: string;
}

export type ConversationKind = "thread" | "channel";

/** A request the person can answer. Built only for the screen that answers it. */
export interface PendingView {
  id: string;
  server: string;
  tool: string;
  /** Where the server is reached: its command, or its address. Never its secrets. */
  target: string;
  /** The short form of the connection's identity, to compare with what the person expects. */
  fingerprint: string;
  /** The exact arguments the approval would run, as JSON text. */
  argumentsText: string;
  /**
   * Held before Tarn restarted, so it can no longer run: the person dismisses it, and the bot makes the
   * call again to ask anew. A lapsed request carries no fingerprint or arguments.
   */
  lapsed: boolean;
}

/** One person's answer to one held request: which bot and conversation, which request, and the decision. */
export interface McpAnswer {
  bot: string;
  conversation: ConversationRef;
  id: string;
  decision: ApprovalDecision;
}

/** The person's answer to one request. */
export type ApprovalDecision = "approve" | "reject";

/** A channel as the sidebar lists it. */
export interface ChannelSummary {
  id: string;
  name: string;
  members: string[];
}

/** What the form asks for when a channel is made. */
export interface NewChannel {
  name: string;
  members: string[];
}

/** What the interface shows about the browser: its status and the page it is on. */
export interface BrowserState {
  status: BrowserStatus;
  url: string;
  title: string;
  loading: boolean;
  canGoBack: boolean;
  canGoForward: boolean;
  error: string | null;
  /** The page is shown in its own window, not in the main one. */
  detached: boolean;
  /**
   * The page this state describes: the one shown to the person, or the one in its own window.
   * None when no page is shown.
   */
  page: number | null;
}

export type BrowserStatus =
  /** No engine process: never started, closed, or stopped on purpose. */
  | "stopped"
  | "starting"
  | "running"
  /** The engine could not start or went away; `error` says why. */
  | "failed";

/** The last picture of a page, as a PNG at most 240 pixels wide. */
export interface BrowserThumbnail {
  page: number;
  /** Base64 of the PNG, without a data URL prefix. */
  png: string;
}

/** What the recording panel shows about a tab. */
export interface RecordingState {
  status: RecordingStatus;
  /** The steps of the last recording stopped, as Markdown for the person to review and edit. */
  markdown: string | null;
  /**
   * Whether the agent may read this tab now. It is false once the person typed, navigated or took
   * the tab, until the agent navigates to a page of its own or the person shares the page.
   */
  agentReadsPage: boolean;
  /** The bot the tab belongs to, whose skills a draft from this tab goes to. None for a worktree tab. */
  bot: string | null;
}

/** Where a person's recording of a tab stands. */
export type RecordingStatus = "idle" | "recording" | "draft";

export interface EngineStatus {
  state: EngineState;
  /** Which build is installed, when it says. */
  version: string | null;
  /** Where the host program is, or would be. */
  path: string;
}

export type EngineState =
  | "missing"
  /** There, and speaking the protocol this app speaks. */
  | "ready"
  /** There, but built for another protocol: it has to be installed again. */
  | "outdated";

export interface Repo {
  id: string;
  name: string;
  /** Path of the repository's main worktree. */
  path: string;
  /** The folder the repo sits in; `None` at the top level. */
  folderId: string | null;
  /** The linked folder that found this repo; `None` for a repo added by hand. */
  linkedRootId: string | null;
  /** A linked repo that the last scan no longer found on disk. */
  missing: boolean;
}

export type SidebarIconKind = "project" | "host";

export interface WorktreeInfo {
  path: string;
  /** Directory name; the repository name for the main worktree. */
  name: string;
  /** `None` when HEAD is detached. */
  branch: string | null;
  head: string | null;
  /** Ref the worktree was created from; unknown for worktrees made outside the app. */
  baseRef: string | null;
  isMain: boolean;
  locked: boolean;
  /** The worktree directory is gone; `git worktree prune` would drop the entry. */
  prunable: boolean;
  destination?: WorktreeDestination;
}

export interface WorktreeDestination {
  hostId: string;
  label: string;
  path: string;
}

export interface RemoveWorktreeResult {
  branch: string | null;
  branchDeleted: boolean;
  /** Why the branch was kept, when it was. */
  branchKeptReason: string | null;
}

export interface RepoRefs {
  /** Ref new worktrees branch from unless the user picks another one. */
  defaultBase: string;
  /** Local branches and remote-tracking branches, e.g. `main`, `origin/main`. */
  refs: string[];
}

/** A user-made folder that groups repositories and other folders in the sidebar. */
export interface Folder {
  id: string;
  name: string;
  /** `None` for a folder at the top level. */
  parentId: string | null;
  collapsed: boolean;
  /** Directory this folder mirrors. Set on a linked folder and on the folders made under it. */
  sourcePath: string | null;
  /** The linked folder this one belongs to: its own id for the linked folder itself. */
  linkedRootId: string | null;
  /** A mirrored folder that the last scan no longer found on disk. */
  missing: boolean;
}

/** What linking a directory would bring in, shown before anything is created. */
export interface LinkedFolderPreview {
  /** Folders that would be made under the linked one. */
  folders: number;
  projects: number;
  /** A limit cut the scan short, so there may be more. */
  truncated: boolean;
}

export interface TerminalInfo {
  id: string;
  worktreePath: string;
  command: string | null;
  shell: string;
  running: boolean;
  /** The daemon froze the session to save CPU. Typing into it runs it again. */
  hibernated: boolean;
  exitCode: number | null;
  /** When the session started. */
  startedAt: number;
  /** The agent CLI this session runs; None for a plain shell. */
  harness: HarnessId | null;
  /** The agent's status while it runs; None for a plain shell or an exited session. */
  agentStatus: AgentStatus | null;
  /** A local program can restart, or an SSH transport can rejoin the still-running remote pane. */
  restorable: boolean;
  /** The name the agent keeps for its conversation, when it has one. */
  title: string | null;
}

export interface DaemonStatus {
  enabled: boolean;
  state: DaemonState;
  /** Running sessions that the daemon holds. */
  sessions: number;
}

export type DaemonState =
  /** No session has asked for the daemon yet. */
  | "idle"
  | "connected"
  /** A session asked for the daemon and could not get it; the daemon is not answering now. */
  | "degraded";

/**
 * A chunk of terminal output, as raw bytes.
 * It arrives through a streaming channel as a byte buffer, not as JSON.
 * Described here only because the shell's raw reply type has no catalogue entry.
 */
export type OutputBytes = number[];

export interface TerminalSnapshot {
  data: string;
  /** `seq` of the last chunk contained in `data`; 0 when there is no output yet. */
  lastSeq: number;
  running: boolean;
  exitCode: number | null;
  /** The size the session runs at: the screen takes it before replaying `data`, which was drawn for it. */
  cols: number;
  rows: number;
  /**
   * The bytes of output through `lastSeq`, as the chunks count them: a view that adds the chunks it
   * draws and attaches again tells by that sum what it has drawn.
   */
  endOffset: number;
}

export interface AgentEntry {
  harness: HarnessId;
  /** The CLI is on this computer's PATH. */
  found: boolean;
  /**
   * Tarn's hooks for the agent; installed means the agent is on: Tarn follows its sessions and
   * offers it in the new-terminal menu.
   */
  hooks: HookInstallStatus;
}

/** The state of Tarn's hook entries in one agent's own settings. */
export interface HookInstallStatus {
  /** How far the hooks are in. */
  state: HookInstallState;
  /** The file Tarn changes for this agent. */
  configPath: string;
  /** The hook events Tarn listens to. */
  events: string[];
  /** A further explanation, left out when there is none. */
  detail?: string;
}

export type HookInstallState = "notInstalled" | "partial" | "installed" | "error";

export interface TerminalPreset {
  id: string;
  label: string;
  /** The program typed into the shell; null for a plain shell. */
  command: string | null;
  /** The flag that starts the agent without its permission prompts; null when there is none. */
  yolo: string | null;
  /** The agent this preset starts; null for a plain shell. */
  harness: HarnessId | null;
  kind: PresetKind;
}

export type PresetKind = "shell" | "agent";

export interface HubStatus {
  listening: boolean;
  reason: string | null;
}

/** What the interface sees: the effective settings plus everything it should warn about. */
export interface ConfigSnapshot {
  config: AppConfig;
  /** What each setting is when the file does not set it. The interface reads defaults from here. */
  defaults: AppConfig;
  issues: ConfigIssue[];
  path: string;
  fileExists: boolean;
  /** The file exists but is not valid JSON, so settings cannot be saved over it. */
  fileBroken: boolean;
}

/** The effective settings of the desktop program: what `config.json` says, with the default value for every member the file does not set. */
export interface AppConfig {
  terminal: TerminalConfig;
  worktrees: WorktreesConfig;
  agents: AgentsConfig;
  git: GitConfig;
  orchestration: OrchestrationConfig;
  notifications: NotificationsConfig;
  browser: BrowserConfig;
  usage: UsageConfig;
  updates: UpdatesConfig;
  bots: BotsConfig;
  performance: PerformanceConfig;
}

/** Appearance and behaviour of terminals. */
export interface TerminalConfig {
  /** Font list tried before the built-in terminal fonts; absent uses the built-in fonts. */
  fontFamily: string | null;
  /** Text size in pixels. */
  fontSize: number;
  /** Program started in new terminals; absent uses the user's login shell. */
  shell: string | null;
  /** Lines of history kept per terminal. */
  scrollback: number;
  /** Copies a selection to the clipboard as soon as the mouse button is released. */
  copyOnSelect: boolean;
  /** Runs new terminals in the terminal daemon, which keeps them when the program closes; off, they end with it. */
  ptyDaemon: boolean;
  /** What a bell from a program does. */
  bell: BellStyle;
  /** On macOS only: the Option key sends Meta, as Emacs and readline shortcuts expect. */
  macOptionIsMeta: boolean;
  /** Closes the tab when its program exits, instead of keeping the last output. */
  closeOnExit: boolean;
  /** Asks before closing a tab whose process is alive, an idle shell included. */
  confirmClose: boolean;
  /** The theme; its background is the terminal's background. */
  colorScheme: ColorScheme;
  /** Theme whose text palette (text colour and the ANSI colours) the text uses; absent uses the palette of `terminal.colorScheme`. */
  textColorScheme: ColorScheme | null;
  /** Output an SSH host keeps for each new terminal while the desktop is away or behind, in MiB; past it the oldest output is dropped. */
  sshSpoolMib: number;
}

/** What a bell from a program does; there is no sound, the terminal engine only reports the bell. */
export type BellStyle =
  /** The bell is ignored. */
  | "none"
  /** The terminal shows it. */
  | "visual";

/** Themes the terminal can use; `Default` is the look the program has always had; a theme gives the background, and its text palette can also be used for the text. */
export type ColorScheme =
  | "default"
  | "light"
  | "solarizedDark"
  | "solarizedLight"
  | "dracula"
  | "nord"
  | "catppuccinLatte"
  | "catppuccinFrappe"
  | "catppuccinMacchiato"
  | "catppuccinMocha"
  | "gruvboxDark"
  | "oneDark"
  | "tokyoNight"
  | "monokai";

/** Where new worktrees go. */
export interface WorktreesConfig {
  /** Folder that holds new worktrees, grouped by repository; absent puts each new worktree next to its repository. A leading "~" means the home folder. Applies to new worktrees only. */
  directory: string | null;
}

/** How agents are started from a new terminal. */
export interface AgentsConfig {
  /** How every agent starts from a new terminal. */
  launchMode: LaunchMode;
  /** Arguments typed after an agent's command when a terminal starts it. An agent is in the map exactly when its arguments are on; an empty text means on, with no arguments of its own. */
  launchArguments: LaunchArguments;
}

/** How every agent starts from a new terminal. */
export type LaunchMode =
  /** Keeps each agent's own permission prompts. */
  | "manual"
  /** Adds each agent's own flag that skips them. */
  | "yolo";

export interface LaunchArguments {
  claude?: string;
  codex?: string;
  opencode?: string;
  omp?: string;
}

/** Which agent writes a commit message and how it should write it. */
export interface GitConfig {
  /** Agent program that drafts commit messages; "auto" takes the first one installed among Claude Code, Codex and OpenCode. */
  commitMessageAgent: CommitMessageAgent;
  /** How the message is written. */
  commitMessageStyle: CommitMessageStyle;
  /** The text used when the style is "custom"; absent means no text of its own. */
  commitMessageInstructions: string | null;
}

/** Which agent CLI writes a commit message. `Auto` takes the first one installed. */
export type CommitMessageAgent = "auto" | "claude" | "codex" | "opencode";

/** The style part of a commit message instruction. Tarn's output rules always follow it. */
export type CommitMessageStyle = "conventional" | "plain" | "custom";

/** A coordinator agent starts workers for its tasks; off until the user turns it on. */
export interface OrchestrationConfig {
  /** Turns orchestration on; while off, every call to the orchestration tools is refused. */
  enabled: boolean;
  /** Closes a worker's terminal once it has reported, so the sidebar keeps only live work. */
  releaseFinishedWorkers: boolean;
}

/** When a system notification is sent, only while the window is not in front. */
export interface NotificationsConfig {
  /** An agent finished its work. */
  onDone: boolean;
  /** An agent is waiting for an answer or a permission. */
  onNeedsYou: boolean;
  /** A new version of Tarn is out. */
  onUpdate: boolean;
}

/** What agents may do in the built-in browser. */
export interface BrowserConfig {
  /** What agents may do in the browser: nothing, read only, or full control. */
  agentAccess: AgentBrowserAccess;
  /** Sites agents may visit, each name covering its subdomains; an empty list means any site. */
  allowedSites: string[];
  /** The most memory the browser's pages may use together, in MiB; a page that takes them over is stopped. The default is a quarter of this computer's memory. */
  memoryLimitMib: number;
}

export type AgentBrowserAccess = "off" | "readOnly" | "full";

/** Plan limits in the footer: whether they show, which plans, how a share reads, when a bar warns. */
export interface UsageConfig {
  /** Shows the plan limits in the footer; off also stops Tarn from reading the limits at all. */
  visible: boolean;
  /** The plans to show, in this order. */
  providers: HarnessId[];
  /** Whether each plan's name shows beside its mark; off leaves the mark, the bar and the number. */
  showNames: boolean;
  /** How a plan's share reads. */
  display: UsageDisplay;
  /** How much of each plan the footer shows. */
  layout: UsageLayout;
  /** From this share used (per cent), a bar warns. */
  warnAt: number;
  /** From this share used (per cent), a bar shows the plan as nearly out. */
  criticalAt: number;
}

/** How the footer shows a plan's share. */
export type UsageDisplay =
  /** The percentage used. */
  | "used"
  /** What is left. */
  | "remaining";

/** How much of each plan the footer shows. */
export type UsageLayout =
  /** A percentage per plan. */
  | "compact"
  /** Every window with its bar. */
  | "detailed";

/** How Tarn looks for new versions of itself. */
export interface UpdatesConfig {
  /** Looks for a new version when Tarn starts and every few hours; checking by hand always works. */
  checkAutomatically: boolean;
}

/** The bots that Tarn runs itself; each provider is switched on here, its login is kept outside this file. */
export interface BotsConfig {
  /** Whether bots may use the ChatGPT plan the user signed in with; off until the user turns it on. */
  chatgpt: ChatGptBotsConfig;
  /** Whether channels ask the Jev decision model who answers a message that names nobody; off until the user turns it on and saves a key, which is kept outside this file. */
  decider: DeciderBotsConfig;
  /** Whether a bot's conversations are read now and then for facts worth remembering; it costs one short call to the bot's agent program per quiet conversation, so it can be turned off. */
  memory: MemoryBotsConfig;
}

/** Whether bots may use the ChatGPT plan the user signed in with. */
export interface ChatGptBotsConfig {
  enabled: boolean;
}

/** Whether channels ask the Jev decision model who answers a message that names nobody. */
export interface DeciderBotsConfig {
  enabled: boolean;
}

/** Whether a bot's conversations are read now and then for facts worth remembering. */
export interface MemoryBotsConfig {
  capture: boolean;
}

export interface PerformanceConfig {
  /** Offers the local performance recorder in the footer; off until the user enables it. */
  enabled: boolean;
}

/** One thing wrong with the settings file. */
export interface ConfigIssue {
  key: string;
  /** The English sentence that says what is wrong. */
  message: string;
}

export interface DirectoryListing {
  entries: FileEntry[];
  /** There were more than the panel shows. */
  truncated: boolean;
}

export interface FileEntry {
  name: string;
  kind: FileKind;
  symlink: boolean;
  /** Git ignores it; shown, but quieter. */
  ignored: boolean;
}

export type FileKind = "directory" | "file";

export interface FileMatch {
  path: string;
  ignored: boolean;
}

export interface FileText {
  content: string;
  /** Identifies this exact content. A write names the hash it started from, to notice a change on disk. */
  hash: string;
}

export type DiffSource =
  | { kind: "head" }
  | { kind: "staged" }
  | { kind: "unstaged" }
  | { kind: "base" }
  | {
    kind: "commit";
    hash: string;
  };

export interface FileDiff {
  original: string | null;
  modified: string | null;
}

export interface LastCommitMessage {
  summary: string;
  description: string;
}

/** A message the user can edit before committing. */
export interface DraftedMessage {
  summary: string;
  description: string;
  /** Which CLI wrote it, shown to the user. */
  agentLabel: string;
}

export interface BranchSync {
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  remote: string | null;
  rewritten: boolean;
  /** The commit the upstream pointed at when read; a force push takes it back as its lease. */
  upstreamCommit: string | null;
}

export type PullKind = "fastForward" | "rebase";

export interface CommitEntry {
  hash: string;
  shortHash: string;
  subject: string;
  author: string;
  timestamp: number;
  pushed: boolean;
}

export interface CommitFile {
  path: string;
  originalPath: string | null;
  kind: ChangeKind;
  lines: LineCounts | null;
}

export type ChangeKind =
  | "added"
  | "modified"
  | "deleted"
  | "renamed"
  | "copied"
  | "typeChanged"
  | "untracked"
  | "conflicted";

export interface LineCounts {
  added: number;
  removed: number;
}

export interface PullRequest {
  number: number;
  title: string;
  url: string;
  state: PullRequestState;
  isDraft: boolean;
  review: ReviewDecision | null;
  headBranch: string;
  headSha: string;
  baseBranch: string;
  mergeState: MergeState;
  autoMerge: boolean;
  checks: PullRequestCheck[];
}

export type PullRequestState = "open" | "closed" | "merged";

export type ReviewDecision = "approved" | "changesRequested" | "reviewRequired";

export type MergeState = "clean" | "blocked" | "conflicting" | "unstable" | "unknown";

export interface PullRequestCheck {
  name: string;
  state: CheckState;
  detailsUrl: string | null;
}

export type CheckState = "passed" | "failed" | "pending" | "skipped";

export interface CheckLog {
  text: string;
  truncated: boolean;
}

export interface PullRequestFilePage {
  files: PullRequestFile[];
  nextPage: number | null;
}

export interface PullRequestFile {
  filename: string;
  status: string;
  additions: number;
  deletions: number;
  patch: string | null;
}

export interface Discussion {
  comments: DiscussionComment[];
  reviews: ReviewSummary[];
  threads: ReviewThread[];
}

export interface DiscussionComment {
  id: string;
  author: string;
  body: string;
  createdAt: string;
  url: string;
}

export interface ReviewSummary {
  author: string;
  verdict: ReviewVerdict;
  body: string;
  submittedAt: string;
}

export type ReviewVerdict = "approved" | "changesRequested" | "commented" | "dismissed" | "pending";

export interface ReviewThread {
  id: string;
  path: string;
  line: number | null;
  resolved: boolean;
  outdated: boolean;
  comments: DiscussionComment[];
}

export type MergeMethod = "merge" | "squash" | "rebase";

export type PullRequestAction =
  | {
    kind: "merge";
    method: MergeMethod;
    auto: boolean;
  }
  | { kind: "close" }
  | { kind: "reopen" }
  | { kind: "markReady" }
  | { kind: "markDraft" };

export interface GitHubAccount {
  login: string;
  organizations: string[];
}

export interface CreateRemoteRequest {
  owner: string;
  name: string;
  visibility: RepoVisibility;
  push: boolean;
}

export type RepoVisibility = "private" | "public";

export interface PullRequestForm {
  headBranch: string;
  remote: string;
  bases: string[];
  defaultBase: string;
  needsPush: boolean;
  suggestedTitle: string;
}

export interface DraftedPullRequest {
  title: string;
  body: string;
  agentLabel: string;
}

export interface CreatePullRequestRequest {
  base: string;
  title: string;
  body: string;
  draft: boolean;
}

export interface CreatedPullRequest {
  url: string;
}

/** The changed files of a worktree at one version. Sent only when something changed. */
export interface WorktreeChangesChanged {
  worktreePath: string;
  /** Grows with every change; the screen keeps the newest version it has seen. */
  version: number;
  files: ChangedFile[];
  /** HEAD moved since the last version: the branch and the commits may differ too. */
  git: boolean;
}

export interface ChangedFile {
  path: string;
  originalPath: string | null;
  staged: ChangeKind | null;
  unstaged: ChangeKind | null;
  stagedLines: LineCounts | null;
  unstagedLines: LineCounts | null;
}

export interface PlanUsage {
  harness: HarnessId;
  /** The plan's name as the provider writes it, such as `free` or `plus`. */
  plan: string | null;
  state: PlanUsageState;
  reason: string | null;
  windows: PlanWindow[];
  /** Unix seconds when these numbers were read. */
  observedAt: number;
}

export type PlanUsageState =
  /** The windows below are what the provider reported. */
  | "ready"
  /** The provider is there but not signed in, so there is nothing to read. */
  | "signInNeeded"
  /** Something went wrong; `reason` says what, in the provider's own words where it gave them. */
  | "unavailable";

export interface PlanWindow {
  kind: WindowKind;
  /** How long the window lasts, when the source says. */
  minutes: number | null;
  /** Share of the window already used, rounded to a whole percent and possibly above 100 when the plan allows it. */
  usedPercent: number;
  /** Unix seconds when the window starts over. */
  resetsAt: number | null;
}

export type WindowKind =
  | "session"
  | "weekly"
  | "monthly"
  /** A window of a length Tarn does not name; the minutes still say how long it is. */
  | "other";

export interface UpdateStatus {
  currentVersion: string;
  /** RFC 3339, when the last check finished. */
  checkedAt: string | null;
  phase: UpdatePhase;
}

/** Where an update stands. The screen shows each case in its own words. */
export type UpdatePhase =
  /** This copy cannot replace itself, so Tarn does not look for updates. */
  | { kind: "unsupported" }
  /** Nothing has been checked yet, or checks are off. */
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "upToDate" }
  | {
    kind: "available";
    version: string;
    notes: string | null;
    /** RFC 3339, when the release was published. */
    date: string | null;
  }
  | {
    kind: "downloading";
    version: string;
    /** `None` while the size of the download is unknown. */
    percent: number | null;
  }
  /** Installed. The new version runs after a restart. */
  | {
    kind: "readyToRestart";
    version: string;
  }
  /** The last check or install failed. The reason is in the log. */
  | { kind: "failed" };

/** Every worktree's members, lines and notes, in the order they were made. The screen filters by worktree. */
export interface TeamSnapshot {
  members: TeamMember[];
  pairs: TeamPair[];
  notes: TeamNote[];
  /** The links between notes and members, in every worktree. */
  noteLinks: TeamNoteLink[];
}

export interface TeamMember {
  id: string;
  /**
   * The absolute path of the worktree whose team this member is in. It stays when the session
   * closes, so a session restored later goes back there.
   */
  worktree: string;
  kind: TeamMemberKind;
  role: string;
  /** The agent's harness. Only agents have one, and a member has none until its first worker starts. */
  harness: HarnessId | null;
  /** The Tarn bot. Only bots have one. */
  botId: string | null;
  /** The orchestrator this member answers to. None means it is the root of a tree. */
  parentId: string | null;
  /** Whether it may have members under it. A bot always is. */
  orchestrator: boolean;
  /** Only a member with an orchestrator has a task and a "done when" line; otherwise both are empty. */
  task: string;
  acceptance: string;
  /** Where the task stands. Only a member with a task has one. */
  taskState: TaskState | null;
  /** The members whose tasks must be done before this one starts. All are in this member's worktree. */
  dependsOn: string[];
  /** Whether a worker of this member is running, or was stopped. None before its first worker starts. */
  dispatchState: DispatchState | null;
  /** The worktree the worker works in, when it is not the team's own: a worker started in a new worktree. */
  executionWorktree: string | null;
  /**
   * The terminal session the agent runs in. Only agents have one. It is kept after the session ends,
   * because Resume finds the conversation through it.
   */
  sessionId: string | null;
  /**
   * Whether the member's branch is open in the team tree. A new root starts open; every other new member
   * starts closed.
   */
  expanded: boolean;
  /**
   * The state of the worker this member is, when a worker of it has started. Not stored; the
   * orchestration fills it from the member's reports and its process.
   */
  workerState: string | null;
  /** The newest message kept for this member. Only the snapshot fills it. */
  lastMessage: TeamLastMessage | null;
}

/** A CLI agent in a worktree, or a Tarn bot. A bot only orchestrates. */
export type TeamMemberKind = "agent" | "bot";

/** The newest message kept for a member, as the screen shows it. The kind is the stored text. */
export interface TeamLastMessage {
  /** The message's id. A turn's summary is kept by it, so the screen can ask for the changes of the turn behind a report. */
  id: string;
  kind: string;
  body: string;
  /** When the message was kept. */
  createdAt: number;
}

/** A permission for two members to talk. Stored once, with the lower id first. */
export interface TeamPair {
  a: string;
  b: string;
}

/** A note a team shares, as `team_notes` keeps it: its worktree, its name and its text. */
export interface TeamNote {
  /** The worktree whose team the note belongs to. */
  worktree: string;
  name: string;
  body: string;
}

/** A note linked to a member of its worktree's team: the member gets the note as context. */
export interface TeamNoteLink {
  worktree: string;
  note: string;
  memberId: string;
}

/**
 * A member to add, in the worktree it joins. An agent may start under an orchestrator of that worktree;
 * a bot is always an orchestrator and never under one.
 */
export type NewTeamMember =
  | {
    kind: "agent";
    role: string;
    /** None for a member that will be given a task and started later. */
    harness: HarnessId | null;
    parentId: string | null;
    orchestrator: boolean;
    task: string;
    acceptance: string;
    /** The members this one waits for, in the same worktree. */
    dependsOn: string[];
    /** The absolute path of the worktree the agent works in. */
    worktree: string;
    /** The terminal session the screen opened for the agent in `worktree`. */
    sessionId: string | null;
  }
  | {
    kind: "bot";
    botId: string;
    /** The bot's name in the team. */
    role: string;
    /** The absolute path of the worktree whose team the bot joins. */
    worktree: string;
  };

/** One worker of the thread, with the state it shows. Its output and its reports are not part of it. */
export interface WorkerProgress {
  memberId: string;
  role: string;
  state: ProgressState;
}

/** What a worker shows in the thread that started it. */
export type ProgressState =
  /** Its task waits for the tasks it depends on. */
  | "waiting"
  | "running"
  /** The worker waits for an answer that only a person can give, in its terminal. */
  | "needsYou"
  /** The worker's turn ended and it sent no report. It may still have work, so the task is not finished. */
  | "turnEnded"
  | "done"
  | "failed"
  /** Cancelled, or its process ended while the task still ran. */
  | "stopped";

export interface TurnChanges {
  startedAt: number;
  endedAt: number;
  shared: boolean;
  truncated: boolean;
  files: TurnFile[];
}

export interface TurnFile {
  path: string;
  originalPath: string | null;
  kind: TurnChangeKind;
}

export type TurnChangeKind = "added" | "modified" | "staged" | "deleted" | "committed" | "reverted";

/** A question with what it shows now. */
export interface QueryView {
  query: TeamQuery;
  display: QueryDisplay;
}

/**
 * A question one member asks another, with its state and, once it is answered, the answer's text. Questions kept
 * before this record existed stay in the exchanges, with no query.
 */
export interface TeamQuery {
  id: string;
  worktree: string;
  askerId: string;
  targetId: string;
  state: QueryState;
  question: string;
  answer: string | null;
  /** Whether the target was asked, once, for its report after its turn ended without one. */
  reportAsked: boolean;
  createdAt: number;
  answeredAt: number | null;
}

/**
 * Where a question between two members stands. A question is answered by a report of its target that carries the
 * question's mark; one that ends without an answer is kept with that state, never removed.
 */
export type QueryState = "waiting" | "answered" | "endedWithoutAnswer";

/** What a question shows on the team's map. */
export type QueryDisplay =
  | "waiting"
  /** Waiting, and the target waits for a person in its terminal. */
  | "needsYou"
  | "answered"
  | "endedWithoutAnswer";

export interface StartupNotice {
  title: string;
  detail: string;
}

export interface DrawnDiff {
  hasOriginal: boolean;
  hasModified: boolean;
  pieces: DiffPiece[];
}

export interface DiffPiece {
  originalLine: number;
  modifiedLine: number;
  changed: boolean;
  folded: number;
  original: string[];
  modified: string[];
}

export interface TerminalCreated {
  session: TerminalInfo;
}

export interface TerminalClosed {
  id: string;
}

export interface TerminalExit {
  id: string;
  exitCode: number | null;
  reconnectable: boolean;
}

export interface AgentStatusChanged {
  id: string;
  harness: HarnessId | null;
  status: AgentStatus | null;
}

export interface TerminalTitleChanged {
  id: string;
  title: string;
}

/** The config file changed outside the app (an editor, a dotfiles sync, a script). */
export interface ConfigChanged {
  snapshot: ConfigSnapshot;
}

/** Files changed in the watched worktree. Sent once a burst of changes has settled. */
export interface WorktreeChanged {
  /** The watched path as the UI gave it. */
  worktreePath: string;
  /** Folders whose contents changed, relative to the worktree; the empty text is the worktree folder itself. */
  directories: string[];
  /** Too many folders changed to list: read everything that is open again. */
  everything: boolean;
  /** Git's own state moved: the index or `HEAD` was written (a stage, a commit, a checkout). */
  git: boolean;
}

/** A repository got a worktree the screen did not make itself, so the screen reads its list again. */
export interface WorktreeCreated {
  repoId: string;
}

/** Sent whenever the browser's state changes. */
export interface BrowserStateChanged {
  state: BrowserState;
}

/** Sent when the list of pages changes, for every owner. */
export interface BrowserPagesChanged {
  pages: BrowserPageInfo[];
}

/** Sent when a page has a new picture for the list. */
export interface BrowserThumbnailChanged {
  page: number;
  png: string;
}

/** Sent when an agent uses the browser, so the interface can show the page it is working on. */
export interface BrowserAgentActivity {
  tool: string;
  /** A short line for the interface, such as "Opening example.com". */
  summary: string;
  /** Who is acting, as the person knows it: "Claude Code", "Codex"... */
  agent: string;
  /** The page the agent acts on, so the interface shows the action only for the page it shows. */
  page: number;
}

/** Sent when no agent is in control of the page any more. */
export type BrowserAgentReleased = Record<string, never>;

/** Sent when the person takes a tab from the agent, or gives it back. */
export interface BrowserControlChanged {
  page: number;
  holder: Holder;
}

/** Sent while the engine downloads and unpacks. */
export interface BrowserEngineProgress {
  progress: EngineProgress;
}

/**
 * How far an install has got, in bytes. `total` is zero while it is not known. (Sizes are `u32`
 * because the interface contract cannot carry 64-bit integers; an engine is far below 4 GB.)
 */
export interface EngineProgress {
  phase: EnginePhase;
  received: number;
  total: number;
}

export type EnginePhase = "downloading" | "verifying" | "unpacking" | "done";

/** The update status changed: a check started or ended, or a download moved. */
export interface UpdateStatusChanged {
  status: UpdateStatus;
}

/** The ChatGPT sign-in changed: an attempt started, ended, or a sign-out finished. */
export interface ChatGptAuthChanged {
  status: ChatGptStatus;
}

/** One piece of a reply, in the order the engine writes it. `author` is the bot writing it; `text` is only the new piece, which the UI appends. */
export interface BotReplyDelta {
  thread: string;
  author: string;
  text: string;
}

/** A turn of the thread was queued, started, answered, cancelled or interrupted; the UI reads the turns and the conversation again. */
export interface BotTurnsChanged {
  thread: string;
}

/** The activity of a conversation changed. Only an invalidation: the UI reads it again with bots_activity. */
export interface BotActivityChanged {
  thread: string;
}

/** The background commands of one bot changed. */
export interface BotCommandsChanged {
  bot: string;
}

/** A bot's connection state or its deliveries changed; the UI reads the connections again. */
export interface BotConnectionsChanged {
  bot: string;
}

/** Where a channel's answer stands: "routing" while the router chooses who answers, "answering" while `author` writes and `waiting` are still to answer after it, in order, and "idle" once nothing is left. */
export interface ChannelStatus {
  thread: string;
  phase: string;
  author: string | null;
  waiting: string[];
}

/** A message saved to a conversation outside a streamed reply; the UI shows it without reading the conversation again. */
export interface ChatMessageAdded {
  thread: string;
  message: ChatMessage;
}

/** A conversation's requests changed: one was held for an answer, or was answered. The screen reads them again. */
export interface McpApprovalsChanged {
  bot: string;
  conversation: ConversationRef;
}

/** The team changed: a member or a line between members. The screen reads the snapshot again. */
export type TeamChanged = Record<string, never>;

export interface TerminalOutputDropped {
  id: string;
  /** Bytes of older output that never reached the screen; None when not known. */
  bytes: number | null;
}

/** One function per backend command, in the order of the command list. */
export const commands = {
  appInfo: (): Promise<AppInfo> =>
    invoke<AppInfo>("app_info", {}),
  /** The saved SSH hosts in saved order, each with its connection's status. */
  remoteHosts: (): Promise<Result<RemoteHost[], string>> =>
    wrapResult(invoke<RemoteHost[]>("remote_hosts", {})),
  /** Adds an SSH host (no id) or edits one; its alias cannot change. */
  remoteHostSave: (id: string | null, label: string, alias: string, serverDirectory: string | null): Promise<Result<RemoteHost, string>> =>
    wrapResult(invoke<RemoteHost>("remote_host_save", { id, label, alias, serverDirectory })),
  /** Removes an SSH host that has no saved checkouts; false when no host had that id. */
  remoteHostRemove: (id: string): Promise<Result<boolean, string>> =>
    wrapResult(invoke<boolean>("remote_host_remove", { id })),
  /** Connects to the host's Tarn Server now, installing it when needed. */
  remoteHostProbe: (id: string): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_host_probe", { id })),
  /** Checks over SSH whether the host has git and gh, its package manager and how it grants admin rights. */
  remoteHostSetupCheck: (alias: string): Promise<Result<HostSetupReport, string>> =>
    wrapResult(invoke<HostSetupReport>("remote_host_setup_check", { alias })),
  /** Installs the missing tools with the host's package manager, without a password prompt. */
  remoteHostSetupInstall: (alias: string, packages: HostSetupPackage[]): Promise<Result<HostSetupReport, string>> =>
    wrapResult(invoke<HostSetupReport>("remote_host_setup_install", { alias, packages })),
  /** Installs the missing tools in a terminal where the host's sudo can ask for its password; its output and end arrive on `onOutput`. */
  remoteHostSetupOpenInstall: (alias: string, packages: HostSetupPackage[], cols: number, rows: number, onOutput: Channel<RemoteTerminalEvent>): Promise<Result<string, string>> =>
    wrapResult(invoke<string>("remote_host_setup_open_install", { alias, packages, cols, rows, onOutput: onOutput.token })),
  /** The checkouts saved on SSH hosts, in saved order. */
  remoteCheckouts: (): Promise<Result<RemoteWorkspace[], string>> =>
    wrapResult(invoke<RemoteWorkspace[]>("remote_checkouts", {})),
  /** Registers a Git checkout that already exists on the SSH host. */
  remoteProjectImport: (hostId: string, path: string, scopeId: string | null): Promise<Result<RemoteWorkspace, string>> =>
    wrapResult(invoke<RemoteWorkspace>("remote_project_import", { hostId, path, scopeId })),
  /** Clones a Git origin on the SSH host into a folder it manages, and registers it. */
  remoteProjectClone: (hostId: string, url: string, scopeId: string | null): Promise<Result<RemoteWorkspace, string>> =>
    wrapResult(invoke<RemoteWorkspace>("remote_project_clone", { hostId, url, scopeId })),
  /** Prepares a worktree of a local project on the SSH host, from a base published on its origin. */
  remoteCreateProjectWorktree: (repoId: string, hostId: string, base: string, branch: string): Promise<Result<RemoteWorkspace, string>> =>
    wrapResult(invoke<RemoteWorkspace>("remote_create_project_worktree", { repoId, hostId, base, branch })),
  /** Makes a port of the host reachable on 127.0.0.1, or answers the preview already open for it. */
  remotePreviewStart: (hostId: string, remotePort: number): Promise<Result<RemotePreview, string>> =>
    wrapResult(invoke<RemotePreview>("remote_preview_start", { hostId, remotePort })),
  /** Every port preview, ascending by id. */
  remotePreviews: (): Promise<Result<RemotePreview[], string>> =>
    wrapResult(invoke<RemotePreview[]>("remote_previews", {})),
  /** Stops a port preview and closes its page; an unknown id is accepted. */
  remotePreviewStop: (id: string): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_preview_stop", { id })),
  /** The TCP ports that listen in a remote worktree. */
  remoteWorktreePorts: (worktreePath: string): Promise<Result<number[], string>> =>
    wrapResult(invoke<number[]>("remote_worktree_ports", { worktreePath })),
  /** Shows a port of a remote worktree in the built-in browser through its tunnel. */
  remoteWorktreePreviewOpen: (worktreePath: string, port: number): Promise<Result<BrowserPageInfo, string>> =>
    wrapResult(invoke<BrowserPageInfo>("remote_worktree_preview_open", { worktreePath, port })),
  /** Types at most 65536 bytes into a host terminal. */
  remoteTerminalWrite: (sessionId: string, data: string): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_terminal_write", { sessionId, data })),
  /** The view has drawn a host terminal's output up to `seq`. */
  remoteTerminalAck: (sessionId: string, seq: number): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_terminal_ack", { sessionId, seq })),
  remoteTerminalResize: (sessionId: string, cols: number, rows: number): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_terminal_resize", { sessionId, cols, rows })),
  /** Closes a host terminal; an unknown id is accepted. */
  remoteTerminalClose: (sessionId: string): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_terminal_close", { sessionId })),
  /** Opens the host's login shell over ssh; its output and end arrive on `onOutput`. */
  remoteHostTerminalOpen: (hostId: string, cols: number, rows: number, onOutput: Channel<RemoteTerminalEvent>): Promise<Result<string, string>> =>
    wrapResult(invoke<string>("remote_host_terminal_open", { hostId, cols, rows, onOutput: onOutput.token })),
  /** Shows a ready preview of the host in the built-in browser. */
  remoteHostPreviewOpen: (id: string, hostId: string): Promise<Result<BrowserPageInfo, string>> =>
    wrapResult(invoke<BrowserPageInfo>("remote_host_preview_open", { id, hostId })),
  /** Opens a ready preview of the host in the system's browser. */
  remoteHostPreviewOpenExternal: (id: string, hostId: string): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("remote_host_preview_open_external", { id, hostId })),
  performanceStatus: (): Promise<PerformanceStatus> =>
    invoke<PerformanceStatus>("performance_status", {}),
  performanceSetActive: (active: boolean): Promise<Result<PerformanceStatus, string>> =>
    wrapResult(invoke<PerformanceStatus>("performance_set_active", { active })),
  performanceLiveConnection: (): Promise<LiveCredentials | null> =>
    invoke<LiveCredentials | null>("performance_live_connection", {}),
  /**
   * Copy only the active recording's connection, without WebKit's clipboard
   * activation or ever taking arbitrary text from the renderer.
   */
  performanceCopyLiveConnection: (generation: number): Promise<Result<boolean, string>> =>
    wrapResult(invoke<boolean>("performance_copy_live_connection", { generation })),
  performanceUiDelay: (generation: number, delayMs: number): Promise<void> =>
    invoke<void>("performance_ui_delay", { generation, delayMs }),
  performanceUiObservations: (generation: number, observations: UiObservationInput[]): Promise<void> =>
    invoke<void>("performance_ui_observations", { generation, observations }),
  performanceExport: (): Promise<Result<boolean, string>> =>
    wrapResult(invoke<boolean>("performance_export", {})),
  performanceDiscard: (generation: number): Promise<Result<PerformanceStatus, string>> =>
    wrapResult(invoke<PerformanceStatus>("performance_discard", { generation })),
  botsChatgptStatus: (): Promise<ChatGptStatus> =>
    invoke<ChatGptStatus>("bots_chatgpt_status", {}),
  /** Opens the browser and returns at once. The outcome comes later as an event. */
  botsChatgptSignIn: (): Promise<ChatGptStatus> =>
    invoke<ChatGptStatus>("bots_chatgpt_sign_in", {}),
  /** Ends the session at OpenAI, a network call, so it runs off the main thread. */
  botsChatgptSignOut: (): Promise<Result<ChatGptStatus, IpcError>> =>
    wrapResult(invoke<ChatGptStatus>("bots_chatgpt_sign_out", {})),
  botsList: (): Promise<Result<BotSummary[], IpcError>> =>
    wrapResult(invoke<BotSummary[]>("bots_list", {})),
  /** The models a provider offers now, or the state that says why there are none. Never fails. */
  botsModels: (provider: string): Promise<Result<BotModelCatalog, IpcError>> =>
    wrapResult(invoke<BotModelCatalog>("bots_models", { provider })),
  /** The latest message of each bot, as one line for the sidebar. Opens and creates no thread. */
  botsMessagePreviews: (): Promise<Result<BotMessagePreview[], IpcError>> =>
    wrapResult(invoke<BotMessagePreview[]>("bots_message_previews", {})),
  /** Makes a bot from the form. Its folder and files are written before the answer comes back. */
  botsCreate: (bot: NewBot): Promise<Result<BotSummary, IpcError>> =>
    wrapResult(invoke<BotSummary>("bots_create", { bot })),
  /** One bot's settings, instructions and folder, for the details tab. */
  botsGet: (id: string): Promise<Result<BotDetail, IpcError>> =>
    wrapResult(invoke<BotDetail>("bots_get", { id })),
  botsConversation: (id: string, thread: string): Promise<Result<ChatMessage[], IpcError>> =>
    wrapResult(invoke<ChatMessage[]>("bots_conversation", { id, thread })),
  /** Returns at most one window of history, plus outstanding decisions. */
  botsConversationPage: (conversation: string, before: string | null, around: string | null, after: string | null, limit: number): Promise<Result<ConversationPage, IpcError>> =>
    wrapResult(invoke<ConversationPage>("bots_conversation_page", { conversation, before, around, after, limit })),
  /** The runs changed since a revision, and the newest run of each asked reply. */
  botsActivity: (conversation: string, after: number | null, replyIds: string[]): Promise<Result<ActivitySnapshot, IpcError>> =>
    wrapResult(invoke<ActivitySnapshot>("bots_activity", { conversation, after, replyIds })),
  /**
   * Runs one action on a bot's webhook connections and answers its connections; a new signing secret
   * comes in this answer only. Tests post to the local receiver, so it runs off the main thread.
   */
  botsConnections: (botId: string, request: ConnectionAction): Promise<Result<ConnectionUpdate, IpcError>> =>
    wrapResult(invoke<ConnectionUpdate>("bots_connections", { botId, request })),
  /**
   * Lists, saves, enables, pauses or removes one bot's triggers and answers its triggers, their sources
   * and its latest runs. It reads and writes the trigger database, so it runs off the main thread.
   */
  botsTriggers: (botId: string, request: TriggerRequest): Promise<Result<BotTriggerView, IpcError>> =>
    wrapResult(invoke<BotTriggerView>("bots_triggers", { botId, request })),
  /**
   * Sends the user's message to a bot and waits for its answer. Each piece of the answer goes out as a
   * `BotReplyDelta` event while it is written. Off the main thread: an answer takes seconds.
   */
  botsChat: (id: string, thread: string, text: string): Promise<Result<BotReply, IpcError>> =>
    wrapResult(invoke<BotReply>("bots_chat", { id, thread, text })),
  /** Replaces what a bot is told to do. Its next answer already uses the new instructions. */
  botsUpdateInstructions: (id: string, instructions: string): Promise<Result<BotDetail, IpcError>> =>
    wrapResult(invoke<BotDetail>("bots_update_instructions", { id, instructions })),
  /** Changes the bot's display name and short description. */
  botsUpdateProfile: (id: string, profile: BotProfile): Promise<Result<BotDetail, IpcError>> =>
    wrapResult(invoke<BotDetail>("bots_update_profile", { id, profile })),
  /** Removes a bot with its conversation. Refused while the bot is answering. */
  botsDelete: (id: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_delete", { id })),
  /** What deleting a bot takes with it, for the confirmation. Changes nothing. */
  botsDeleteImpact: (id: string): Promise<Result<DeleteImpact, IpcError>> =>
    wrapResult(invoke<DeleteImpact>("bots_delete_impact", { id })),
  /** The projects the person let the bot read and coordinate workers in. */
  botsGrants: (id: string): Promise<Result<Grant[], IpcError>> =>
    wrapResult(invoke<Grant[]>("bots_grants", { id })),
  /** Applies the stored request the person approved and wakes the bot to continue. */
  botsApproveAccess: (id: string, thread: string, messageId: string): Promise<Result<BotReply, IpcError>> =>
    wrapResult(invoke<BotReply>("bots_approve_access", { id, thread, messageId })),
  /** Refuses a request; the bot sees the refusal in the conversation. */
  botsDenyAccess: (id: string, thread: string, messageId: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_deny_access", { id, thread, messageId })),
  /** Takes back project access, including worker coordination. Returns the remaining projects. */
  botsRevokeAccess: (id: string, repoId: string): Promise<Result<Grant[], IpcError>> =>
    wrapResult(invoke<Grant[]>("bots_revoke_access", { id, repoId })),
  /** The workers a bot started, and whether each still runs, for the bot's agents tab. */
  botsWorkers: (id: string): Promise<Result<WorkerRow[], IpcError>> =>
    wrapResult(invoke<WorkerRow[]>("bots_workers", { id })),
  /** The persisted work items and current worker projections for a bot or one exact origin. */
  botsWork: (bot: string, origin: string | null): Promise<Result<BotWorkItem[], IpcError>> =>
    wrapResult(invoke<BotWorkItem[]>("bots_work", { bot, origin })),
  /** Changes a bot's engine, model and team. Its name, colour and instructions stay as they are. */
  botsUpdateSetup: (id: string, setup: BotSetup): Promise<Result<BotDetail, IpcError>> =>
    wrapResult(invoke<BotDetail>("bots_update_setup", { id, setup })),
  /** Reads the optional project context; an absent project never implies authority. */
  botsDefaultProject: (id: string): Promise<Result<string | null, IpcError>> =>
    wrapResult(invoke<string | null>("bots_default_project", { id })),
  /** Sets project context independently of project grants and team membership. */
  botsSetDefaultProject: (id: string, projectId: string | null): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_set_default_project", { id, projectId })),
  botsApprovalMode: (id: string): Promise<Result<ApprovalMode, IpcError>> =>
    wrapResult(invoke<ApprovalMode>("bots_approval_mode", { id })),
  botsSetApprovalMode: (id: string, mode: ApprovalMode): Promise<Result<ApprovalMode, IpcError>> =>
    wrapResult(invoke<ApprovalMode>("bots_set_approval_mode", { id, mode })),
  botsJevStatus: (): Promise<Result<JevStatus, IpcError>> =>
    wrapResult(invoke<JevStatus>("bots_jev_status", {})),
  botsJevSaveKey: (key: string): Promise<Result<JevStatus, IpcError>> =>
    wrapResult(invoke<JevStatus>("bots_jev_save_key", { key })),
  botsJevClearKey: (): Promise<Result<JevStatus, IpcError>> =>
    wrapResult(invoke<JevStatus>("bots_jev_clear_key", {})),
  /** Asks Jev a fixed question with the saved key: whether it works and how long it took. Never fails. */
  botsJevTest: (): Promise<Result<JevTest, IpcError>> =>
    wrapResult(invoke<JevTest>("bots_jev_test", {})),
  /** The command patterns a bot may run, for the details tab. */
  botsAllowedCommands: (id: string): Promise<Result<string[], IpcError>> =>
    wrapResult(invoke<string[]>("bots_allowed_commands", { id })),
  /** A bot's execution mode, whether isolated local commands run here, its host exceptions and the pending tasks that can take one. */
  botsExecutionSettings: (bot: string): Promise<Result<ExecutionSettings, string>> =>
    wrapResult(invoke<ExecutionSettings>("bots_execution_settings", { bot })),
  /** Switches a bot's execution mode; a change clears all its host exceptions. */
  botsExecutionSetMode: (bot: string, mode: ExecutionMode): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("bots_execution_set_mode", { bot, mode })),
  /** Adds or revokes one host exception of a bot, always for a host or for one pending task. */
  botsExecutionHostGrant: (bot: string, hostId: string, change: HostGrantChange, taskId: string | null): Promise<Result<null, string>> =>
    wrapResult(invoke<null>("bots_execution_host_grant", { bot, hostId, change, taskId })),
  /** Lets a bot run the command patterns, one per entry. Returns the patterns after it. */
  botsAllowCommands: (id: string, patterns: string[]): Promise<Result<string[], IpcError>> =>
    wrapResult(invoke<string[]>("bots_allow_commands", { id, patterns })),
  /** Takes a command pattern back from a bot. Returns the patterns after it. */
  botsDisallowCommand: (id: string, pattern: string): Promise<Result<string[], IpcError>> =>
    wrapResult(invoke<string[]>("bots_disallow_command", { id, pattern })),
  /** The commands a bot left running, and the end of what each printed, for the Agents tab. */
  botsRunningCommands: (id: string): Promise<Result<RunningCommand[], IpcError>> =>
    wrapResult(invoke<RunningCommand[]>("bots_running_commands", { id })),
  botsStopCommand: (id: string, session: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_stop_command", { id, session })),
  /** The bot's memory, and how much of it loads each turn. */
  botsMemory: (id: string): Promise<Result<MemoryView, IpcError>> =>
    wrapResult(invoke<MemoryView>("bots_memory", { id })),
  /** Replaces the bot's memory with what the person wrote. */
  botsMemorySave: (id: string, text: string): Promise<Result<MemoryView, IpcError>> =>
    wrapResult(invoke<MemoryView>("bots_memory_save", { id, text })),
  /** The bot's memory topics and published reports, each by name. */
  botsHomeList: (id: string): Promise<Result<BotHomeIndex, BotHomeFailure>> =>
    wrapResult(invoke<BotHomeIndex>("bots_home_list", { id })),
  /** One document of the bot's home with the revision a save must name. */
  botsHomeRead: (id: string, file: BotHomeFile): Promise<Result<BotHomeDocument, BotHomeFailure>> =>
    wrapResult(invoke<BotHomeDocument>("bots_home_read", { id, file })),
  /** Saves an edited home document while it still has the revision the edit began from. */
  botsHomeSave: (id: string, file: BotHomeFile, expected: string, text: string): Promise<Result<BotHomeDocument, BotHomeFailure>> =>
    wrapResult(invoke<BotHomeDocument>("bots_home_save", { id, file, expected, text })),
  /**
   * Saves one finished, non-confidential reply as a new published Markdown report. Never accepts
   * frontend-supplied Markdown: the chosen message has to exist in the exact direct thread.
   */
  botsHomeSaveReply: (id: string, thread: string, message: string, name: string): Promise<Result<null, BotHomeFailure>> =>
    wrapResult(invoke<null>("bots_home_save_reply", { id, thread, message, name })),
  /** The threads of a bot, the most recently active first. A bot with none gets its first. */
  botsThreads: (id: string): Promise<Result<ThreadSummary[], IpcError>> =>
    wrapResult(invoke<ThreadSummary[]>("bots_threads", { id })),
  botsThreadCreate: (id: string): Promise<Result<ThreadSummary, IpcError>> =>
    wrapResult(invoke<ThreadSummary>("bots_thread_create", { id })),
  /** Gives a thread a title; a blank one makes it untitled again. */
  botsThreadRename: (id: string, thread: string, title: string): Promise<Result<ThreadSummary, IpcError>> =>
    wrapResult(invoke<ThreadSummary>("bots_thread_rename", { id, thread, title })),
  /** Removes a thread with its conversation, activity and images. */
  botsThreadDelete: (id: string, thread: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_thread_delete", { id, thread })),
  /** Stops the answer a bot is writing in a thread. What it had written stays there, marked as stopped. */
  botsStop: (id: string, thread: string): Promise<Result<boolean, IpcError>> =>
    wrapResult(invoke<boolean>("bots_stop", { id, thread })),
  /** The turns of a bot's thread that are not finished, oldest first: queued, running, or interrupted. */
  botsTurns: (id: string, thread: string): Promise<Result<TurnRecord[], IpcError>> =>
    wrapResult(invoke<TurnRecord[]>("bots_turns", { id, thread })),
  /**
   * Sends the person's message as turn `turn`. A free thread answers it now and streams the answer; a thread
   * that is answering takes the message into its queue and returns at once as `queued`.
   */
  botsQueueSend: (id: string, thread: string, turn: string, text: string): Promise<Result<Submitted, IpcError>> =>
    wrapResult(invoke<Submitted>("bots_queue_send", { id, thread, turn, text })),
  /** Sends a message with one PNG attached, as bots_queue_send does; the text may be empty. */
  botsSendImage: (id: string, thread: string, turn: string, text: string, image: ImageUpload): Promise<Result<Submitted, IpcError>> =>
    wrapResult(invoke<Submitted>("bots_send_image", { id, thread, turn, text, image })),
  /** The PNG of one image card of a thread, as Base64, read only when it is shown. */
  botsReadImage: (id: string, thread: string, image: string): Promise<Result<FileImage, IpcError>> =>
    wrapResult(invoke<FileImage>("bots_read_image", { id, thread, image })),
  /** Writes the PNG of one image card of a thread where the person chooses in the save dialog; false when they cancel. */
  botsSaveImage: (id: string, thread: string, image: string): Promise<Result<boolean, IpcError>> =>
    wrapResult(invoke<boolean>("bots_save_image", { id, thread, image })),
  /**
   * Parar e enviar, as one command: stops `stop_turn` while it is still the turn answered, then queues `turn`
   * behind what was queued before it, or answers it now when the thread is free.
   */
  botsStopAndSend: (id: string, thread: string, stopTurn: string | null, turn: string, text: string): Promise<Result<Submitted, IpcError>> =>
    wrapResult(invoke<Submitted>("bots_stop_and_send", { id, thread, stopTurn, turn, text })),
  /** Stops the turn `turn`, only while it is the one being answered. Returns whether the stop was asked. */
  botsStopTurn: (id: string, thread: string, turn: string): Promise<Result<boolean, IpcError>> =>
    wrapResult(invoke<boolean>("bots_stop_turn", { id, thread, turn })),
  /** Takes a waiting message out of the queue before its answer starts. */
  botsQueueCancel: (id: string, thread: string, turn: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_queue_cancel", { id, thread, turn })),
  /** Asks again for an answer that was interrupted; it keeps its place in the queue. */
  botsRetry: (id: string, thread: string, turn: string): Promise<Result<Submitted, IpcError>> =>
    wrapResult(invoke<Submitted>("bots_retry", { id, thread, turn })),
  /** Answers the messages waiting in the thread's queue, oldest first; at once when it is answering. */
  botsQueueRun: (id: string, thread: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_queue_run", { id, thread })),
  /** Stops the answer of a channel: who is writing, and who was waiting. What was written stays. */
  channelsStop: (id: string): Promise<Result<boolean, IpcError>> =>
    wrapResult(invoke<boolean>("channels_stop", { id })),
  botsSkills: (id: string): Promise<Result<BotSkill[], IpcError>> =>
    wrapResult(invoke<BotSkill[]>("bots_skills", { id })),
  /** Lists installed skills and their activation state. The runtime only loads enabled copies. */
  botsSkillsInventory: (id: string): Promise<Result<ManagedBotSkill[], IpcError>> =>
    wrapResult(invoke<ManagedBotSkill[]>("bots_skills_inventory", { id })),
  botsSkillPreview: (id: string, path: string): Promise<Result<BotSkillPreview, IpcError>> =>
    wrapResult(invoke<BotSkillPreview>("bots_skill_preview", { id, path })),
  botsSkillInspect: (id: string, name: string): Promise<Result<BotSkillPreview, IpcError>> =>
    wrapResult(invoke<BotSkillPreview>("bots_skill_inspect", { id, name })),
  botsSkillInstallReviewed: (id: string, path: string, name: string, digest: string): Promise<Result<ManagedBotSkill[], IpcError>> =>
    wrapResult(invoke<ManagedBotSkill[]>("bots_skill_install_reviewed", { id, path, name, digest })),
  botsSkillSetEnabled: (id: string, name: string, enabled: boolean): Promise<Result<ManagedBotSkill[], IpcError>> =>
    wrapResult(invoke<ManagedBotSkill[]>("bots_skill_set_enabled", { id, name, enabled })),
  /** Copies a skill folder the person picked into the bot. Returns the bot's skills after it. */
  botsSkillAdd: (id: string, path: string): Promise<Result<BotSkill[], IpcError>> =>
    wrapResult(invoke<BotSkill[]>("bots_skill_add", { id, path })),
  /** Takes a skill out of the bot. Returns the bot's skills after it. */
  botsSkillRemove: (id: string, name: string): Promise<Result<BotSkill[], IpcError>> =>
    wrapResult(invoke<BotSkill[]>("bots_skill_remove", { id, name })),
  /**
   * Runs one request of the connector catalogue for the profile, or for one bot, and answers the whole
   * catalogue. Sign-ins and grants wait on the provider, so it runs off the main thread.
   */
  botsCatalog: (botId: string | null, request: CatalogRequest): Promise<Result<CatalogView, IpcError>> =>
    wrapResult(invoke<CatalogView>("bots_catalog", { botId, request })),
  /** The MCP servers a bot has, by name and where each runs. Their secrets are not listed. */
  botsMcpServers: (id: string): Promise<Result<BotMcpServer[], IpcError>> =>
    wrapResult(invoke<BotMcpServer[]>("bots_mcp_servers", { id })),
  /** Reviews the configured endpoint(s) without launching anything or returning authentication data. */
  botsMcpReview: (id: string, config: string): Promise<Result<BotMcpReview, IpcError>> =>
    wrapResult(invoke<BotMcpReview>("bots_mcp_review", { id, config })),
  /** Saves a reviewed configuration when its digest still matches. */
  botsMcpAddReviewed: (id: string, config: string, digest: string): Promise<Result<BotMcpServer[], IpcError>> =>
    wrapResult(invoke<BotMcpServer[]>("bots_mcp_add_reviewed", { id, config, digest })),
  /** Tests a saved server by initialization and tool discovery, not by calling the tools. */
  botsMcpProbe: (id: string, name: string): Promise<Result<BotMcpProbe, IpcError>> =>
    wrapResult(invoke<BotMcpProbe>("bots_mcp_probe", { id, name })),
  /** Takes an MCP server out of a bot. Returns the bot's servers after it. */
  botsMcpRemove: (id: string, name: string): Promise<Result<BotMcpServer[], IpcError>> =>
    wrapResult(invoke<BotMcpServer[]>("bots_mcp_remove", { id, name })),
  botsMcpRules: (bot: string): Promise<Result<ServerRule[], IpcError>> =>
    wrapResult(invoke<ServerRule[]>("bots_mcp_rules", { bot })),
  /**
   * Sets one server's rule. `none` leaves its calls to the bot's own permissions, `all` holds every call, and
   * `tools` holds only the named ones.
   */
  botsMcpSetRule: (bot: string, server: string, mode: RuleMode, tools: string[]): Promise<Result<ServerRule[], IpcError>> =>
    wrapResult(invoke<ServerRule[]>("bots_mcp_set_rule", { bot, server, mode, tools })),
  /** The pending requests for this conversation, never requests from another conversation. */
  botsMcpPending: (bot: string, conversation: ConversationRef): Promise<Result<PendingView[], IpcError>> =>
    wrapResult(invoke<PendingView[]>("bots_mcp_pending", { bot, conversation })),
  /**
   * Answers a request in its own conversation. A literal configuration proposal is dispatched
   * directly; other approvals let the bot retry the exact call once.
   */
  botsMcpAnswer: (answer: McpAnswer): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("bots_mcp_answer", { answer })),
  /** Replaces a channel's members, and returns the channel as it now is. */
  channelsUpdateMembers: (id: string, members: string[]): Promise<Result<ChannelSummary, IpcError>> =>
    wrapResult(invoke<ChannelSummary>("channels_update_members", { id, members })),
  /** Removes a channel with its conversation. Refused while the channel is answering. */
  channelsDelete: (id: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("channels_delete", { id })),
  channelsList: (): Promise<Result<ChannelSummary[], IpcError>> =>
    wrapResult(invoke<ChannelSummary[]>("channels_list", {})),
  channelsCreate: (channel: NewChannel): Promise<Result<ChannelSummary, IpcError>> =>
    wrapResult(invoke<ChannelSummary>("channels_create", { channel })),
  channelsConversation: (id: string): Promise<Result<ChatMessage[], IpcError>> =>
    wrapResult(invoke<ChatMessage[]>("channels_conversation", { id })),
  /**
   * Sends the person's message to a channel. While the members answer, the channel's events go out as
   * they happen: each message saved, the status of the answer, and the pieces of each reply.
   */
  channelsChat: (id: string, text: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("channels_chat", { id, text })),
  /**
   * Starts the browser engine if needed and optionally opens an address in the shown page. The
   * engine's start-up blocks for a moment, so this runs off the async runtime.
   */
  browserOpen: (url: string | null): Promise<Result<BrowserState, IpcError>> =>
    wrapResult(invoke<BrowserState>("browser_open", { url })),
  /** Sends the shown page to an address; a bare host name gets its scheme. */
  browserNavigate: (url: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_navigate", { url })),
  browserBack: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_back", {})),
  browserForward: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_forward", {})),
  /** Loads the shown page again, past the cache when `ignoreCache` is set. */
  browserReload: (ignoreCache: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_reload", { ignoreCache })),
  browserStop: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_stop", {})),
  browserState: (): Promise<Result<BrowserState, IpcError>> =>
    wrapResult(invoke<BrowserState>("browser_state", {})),
  /** Every page of every worktree and bot, in page number order. */
  browserPages: (): Promise<Result<BrowserPageInfo[], IpcError>> =>
    wrapResult(invoke<BrowserPageInfo[]>("browser_pages", {})),
  /** The last picture of each page that has one. */
  browserThumbnails: (): Promise<Result<BrowserThumbnail[], IpcError>> =>
    wrapResult(invoke<BrowserThumbnail[]>("browser_thumbnails", {})),
  /** A new page of the worktree, shown, and sent to `url` when one is given. */
  browserPageNew: (worktreePath: string, url: string | null): Promise<Result<BrowserPageInfo, IpcError>> =>
    wrapResult(invoke<BrowserPageInfo>("browser_page_new", { worktreePath, url })),
  /**
   * Shows a page to the person. A page in its own window is not taken from it: that window is
   * brought forward instead.
   */
  browserPageShow: (page: number): Promise<Result<BrowserState, IpcError>> =>
    wrapResult(invoke<BrowserState>("browser_page_show", { page })),
  /** Closes a page, and its window if it has one. A page that is already gone counts as closed. */
  browserPageClose: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_close", { page })),
  /**
   * Shows the page in the window this is called from, over the rectangle the interface reserved
   * for it: logical pixels, relative to the top-left corner of the window's content.
   */
  browserPlace: (page: number, x: number, y: number, width: number, height: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_place", { page, x, y, width, height })),
  /** Takes the calling window's page view away. */
  browserHide: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_hide", {})),
  /** The state of one page; a page that is not there reads as empty. */
  browserPageState: (page: number): Promise<Result<BrowserState, IpcError>> =>
    wrapResult(invoke<BrowserState>("browser_page_state", { page })),
  browserPageDetach: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_detach", { page })),
  browserPageAttach: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_attach", { page })),
  /** Makes the page its owner's agent page. */
  browserPageAssignAgent: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_assign_agent", { page })),
  /**
   * The person takes the agent's tab. Waits for a tool call the agent is in the middle of, so the
   * two never act at once; from the moment of the call the agent is refused.
   */
  browserPageTakeControl: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_take_control", { page })),
  /** Gives the page the person holds back to the agent. */
  browserPageHandBack: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_hand_back", { page })),
  /** What the recording panel shows about the tab. */
  browserPageRecordingState: (page: number): Promise<Result<RecordingState, IpcError>> =>
    wrapResult(invoke<RecordingState>("browser_page_recording_state", { page })),
  /** Starts recording the person's steps on the tab they hold; a recording in progress goes on. */
  browserPageRecordingStart: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_recording_start", { page })),
  /** Stops the recording; its steps become the draft. */
  browserPageRecordingStop: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_recording_stop", { page })),
  /** Drops the tab's recording and its draft. */
  browserPageRecordingDiscard: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_recording_discard", { page })),
  /** Lets the agent read the tab as it stands again. */
  browserPageShare: (page: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_page_share", { page })),
  /**
   * Saves the reviewed steps of this tab as a skill. The bot is the one the tab belongs to, or the one
   * the person chose for a worktree tab. Refuses to overwrite a skill of that name, and writes nothing
   * outside the bots folder.
   */
  browserPageRecordingSaveSkill: (page: number, bot: string | null, name: string, description: string, body: string): Promise<Result<BotSkill[], IpcError>> =>
    wrapResult(invoke<BotSkill[]>("browser_page_recording_save_skill", { page, bot, name, description, body })),
  /** Stops the engine. The next open starts a new one, and every tab window closes with it. */
  browserClose: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_close", {})),
  /** Whether the browser engine is installed and fits this app. */
  browserEngineStatus: (): Promise<Result<EngineStatus, IpcError>> =>
    wrapResult(invoke<EngineStatus>("browser_engine_status", {})),
  /**
   * Downloads the engine and puts it in place, reporting progress as events. With `force`, an
   * engine of the same version is installed again.
   */
  browserEngineInstall: (force: boolean): Promise<Result<EngineStatus, IpcError>> =>
    wrapResult(invoke<EngineStatus>("browser_engine_install", { force })),
  /** Stops the browser and removes the engine's files. */
  browserEngineRemove: (): Promise<Result<EngineStatus, IpcError>> =>
    wrapResult(invoke<EngineStatus>("browser_engine_remove", {})),
  listRepos: (): Promise<Result<Repo[], IpcError>> =>
    wrapResult(invoke<Repo[]>("list_repos", {})),
  addRepo: (path: string, folderId: string | null): Promise<Result<Repo, IpcError>> =>
    wrapResult(invoke<Repo>("add_repo", { path, folderId })),
  createProject: (parentPath: string, name: string, folderId: string | null): Promise<Result<Repo, IpcError>> =>
    wrapResult(invoke<Repo>("create_project", { parentPath, name, folderId })),
  removeRepo: (repoId: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("remove_repo", { repoId })),
  sidebarIconsGet: (kind: SidebarIconKind, ids: string[]): Promise<Result<Record<string, string>, IpcError>> =>
    wrapResult(invoke<Record<string, string>>("sidebar_icons_get", { kind, ids })),
  sidebarIconSave: (kind: SidebarIconKind, id: string, data: string | null): Promise<Result<string | null, IpcError>> =>
    wrapResult(invoke<string | null>("sidebar_icon_save", { kind, id, data })),
  listWorktrees: (repoId: string): Promise<Result<WorktreeInfo[], IpcError>> =>
    wrapResult(invoke<WorktreeInfo[]>("list_worktrees", { repoId })),
  createWorktree: (repoId: string, name: string, baseRef: string | null): Promise<Result<WorktreeInfo, IpcError>> =>
    wrapResult(invoke<WorktreeInfo>("create_worktree", { repoId, name, baseRef })),
  removeWorktree: (repoId: string, worktreePath: string, force: boolean): Promise<Result<RemoveWorktreeResult, IpcError>> =>
    wrapResult(invoke<RemoveWorktreeResult>("remove_worktree", { repoId, worktreePath, force })),
  repoRefs: (repoId: string): Promise<Result<RepoRefs, IpcError>> =>
    wrapResult(invoke<RepoRefs>("repo_refs", { repoId })),
  listFolders: (): Promise<Result<Folder[], IpcError>> =>
    wrapResult(invoke<Folder[]>("list_folders", {})),
  createFolder: (name: string, parentId: string | null, sourcePath: string | null): Promise<Result<Folder, IpcError>> =>
    wrapResult(invoke<Folder>("create_folder", { name, parentId, sourcePath })),
  previewLinkedFolder: (path: string): Promise<Result<LinkedFolderPreview, IpcError>> =>
    wrapResult(invoke<LinkedFolderPreview>("preview_linked_folder", { path })),
  /** Reads a linked folder's directory again, past the short cache. True when what is on disk changed. */
  rescanLinkedFolder: (folderId: string): Promise<Result<boolean, IpcError>> =>
    wrapResult(invoke<boolean>("rescan_linked_folder", { folderId })),
  unlinkFolder: (folderId: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("unlink_folder", { folderId })),
  renameFolder: (folderId: string, name: string): Promise<Result<Folder, IpcError>> =>
    wrapResult(invoke<Folder>("rename_folder", { folderId, name })),
  moveFolder: (folderId: string, parentId: string | null): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("move_folder", { folderId, parentId })),
  deleteFolder: (folderId: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("delete_folder", { folderId })),
  setFolderCollapsed: (folderId: string, collapsed: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("set_folder_collapsed", { folderId, collapsed })),
  moveRepo: (repoId: string, folderId: string | null): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("move_repo", { repoId, folderId })),
  /** Starts a terminal. With `member_id` the session is that member's; without it the team gets a member for it. */
  createTerminal: (worktreePath: string, command: string | null, cols: number, rows: number, memberId: string | null): Promise<Result<TerminalInfo, IpcError>> =>
    wrapResult(invoke<TerminalInfo>("create_terminal", { worktreePath, command, cols, rows, memberId })),
  listTerminals: (): Promise<Result<TerminalInfo[], IpcError>> =>
    wrapResult(invoke<TerminalInfo[]>("list_terminals", {})),
  ptyDaemonStatus: (): Promise<Result<DaemonStatus, IpcError>> =>
    wrapResult(invoke<DaemonStatus>("pty_daemon_status", {})),
  /** The memory the daemon's sessions hold, in MiB; None when the daemon is off or does not answer. */
  ptyDaemonMemory: (): Promise<Result<number | null, IpcError>> =>
    wrapResult(invoke<number | null>("pty_daemon_memory", {})),
  /**
   * Freezes a terminal of the background process that the user is not using. Refused, with the
   * reason as the message, while it cannot sleep.
   */
  hibernateTerminal: (id: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("hibernate_terminal", { id })),
  /**
   * Starts again a session that was open when the app stopped, under the same id. Refused when the
   * session does not wait to be restored.
   */
  restoreTerminal: (id: string): Promise<Result<TerminalInfo, IpcError>> =>
    wrapResult(invoke<TerminalInfo>("restore_terminal", { id })),
  /** The command line a new terminal types to start the agent, with the launch mode and arguments of the settings. */
  agentLaunchLine: (harness: HarnessId): Promise<string> =>
    invoke<string>("agent_launch_line", { harness }),
  prepareQuit: (keepSessions: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("prepare_quit", { keepSessions })),
  /**
   * Starts the output stream of a session to `on_output` and returns what it printed so far, behind the
   * state its dropped output left. The channel is attached first, so a chunk printed meanwhile is in both
   * and the view skips the repeat by its `seq`; attached second, it could fall in the gap between them.
   *
   * A view that attaches again after its channel was ended passes `drawn`, the `endOffset` of its last
   * snapshot plus the bytes of every chunk it drew since: `data` then begins with a full reset and, when
   * the snapshot no longer holds all the view missed, holds one line saying how many bytes were dropped;
   * none when the snapshot alone fills the rows the view keeps (`terminal.scrollback` and its screen),
   * which would have pushed out what it missed all the same.
   *
   * Synchronous, so that the shell runs it in the order the page sent it: two attaches in a row, from a
   * view that is mounted twice, must end with the second one attached, which tasks racing on a pool
   * would not promise.
   */
  terminalAttach: (id: string, onOutput: Channel<OutputBytes>, drawn: number | null): Promise<Result<TerminalSnapshot, IpcError>> =>
    wrapResult(invoke<TerminalSnapshot>("terminal_attach", { id, onOutput: onOutput.token, drawn })),
  writeTerminal: (id: string, data: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("write_terminal", { id, data })),
  resizeTerminal: (id: string, cols: number, rows: number): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("resize_terminal", { id, cols, rows })),
  markAgentSeen: (id: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("mark_agent_seen", { id })),
  closeTerminal: (id: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("close_terminal", { id })),
  /** Every supported agent: whether its CLI is on PATH and how far Tarn's hooks are in its settings. */
  agentCatalog: (): Promise<Result<AgentEntry[], IpcError>> =>
    wrapResult(invoke<AgentEntry[]>("agent_catalog", {})),
  /** The presets a new terminal offers: the shell, then each agent Tarn supports. */
  agentPresets: (): Promise<TerminalPreset[]> =>
    invoke<TerminalPreset[]>("agent_presets", {}),
  hookStatus: (harness: HarnessId): Promise<Result<HookInstallStatus, IpcError>> =>
    wrapResult(invoke<HookInstallStatus>("hook_status", { harness })),
  /** Whether the hook hub listens, so that the UI can warn at start when agent status and the CLI tools are off. */
  hubStatus: (): Promise<HubStatus> =>
    invoke<HubStatus>("hub_status", {}),
  /** Writes Tarn's hooks, skill and CLI permission into the agent's settings. */
  installHooks: (harness: HarnessId): Promise<Result<HookInstallStatus, IpcError>> =>
    wrapResult(invoke<HookInstallStatus>("install_hooks", { harness })),
  /** Removes what Tarn wrote into the agent's settings, and nothing of the user's. */
  removeHooks: (harness: HarnessId): Promise<Result<HookInstallStatus, IpcError>> =>
    wrapResult(invoke<HookInstallStatus>("remove_hooks", { harness })),
  /** Writes a prompt of at most 500,000 bytes to a new private file and answers its path. */
  writeAgentPrompt: (prompt: string): Promise<Result<string, IpcError>> =>
    wrapResult(invoke<string>("write_agent_prompt", { prompt })),
  /** Writes a prompt file on the machine of the worktree, for an agent started there, and answers its path. */
  prepareAgentPrompt: (worktreePath: string, prompt: string): Promise<Result<string, IpcError>> =>
    wrapResult(invoke<string>("prepare_agent_prompt", { worktreePath, prompt })),
  getConfig: (): Promise<Result<ConfigSnapshot, IpcError>> =>
    wrapResult(invoke<ConfigSnapshot>("get_config", {})),
  updateConfig: (config: AppConfig): Promise<Result<ConfigSnapshot, IpcError>> =>
    wrapResult(invoke<ConfigSnapshot>("update_config", { config })),
  listShells: (): Promise<Result<string[], IpcError>> =>
    wrapResult(invoke<string[]>("list_shells", {})),
  /** Opens the config file in the user's default editor, creating it first if needed. */
  openConfigFile: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("open_config_file", {})),
  /** One folder of a worktree. `relative_path` is empty for the root and uses `/`. */
  listDirectory: (worktreePath: string, relativePath: string): Promise<Result<DirectoryListing, IpcError>> =>
    wrapResult(invoke<DirectoryListing>("list_directory", { worktreePath, relativePath })),
  /** Searches the files of a worktree by name (ignored and hidden optional). */
  searchWorktreeFiles: (worktreePath: string, directory: string, query: string, includeIgnored: boolean, includeHidden: boolean): Promise<Result<FileMatch[], IpcError>> =>
    wrapResult(invoke<FileMatch[]>("search_worktree_files", { worktreePath, directory, query, includeIgnored, includeHidden })),
  createWorktreePath: (worktreePath: string, directory: string, name: string, folder: boolean): Promise<Result<string, IpcError>> =>
    wrapResult(invoke<string>("create_worktree_path", { worktreePath, directory, name, folder })),
  renameWorktreeFile: (worktreePath: string, relativePath: string, name: string): Promise<Result<string, IpcError>> =>
    wrapResult(invoke<string>("rename_worktree_file", { worktreePath, relativePath, name })),
  deleteWorktreeFile: (worktreePath: string, relativePath: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("delete_worktree_file", { worktreePath, relativePath })),
  readFile: (worktreePath: string, relativePath: string): Promise<Result<FileText, IpcError>> =>
    wrapResult(invoke<FileText>("read_file", { worktreePath, relativePath })),
  readFileImage: (worktreePath: string, relativePath: string): Promise<Result<FileImage, IpcError>> =>
    wrapResult(invoke<FileImage>("read_file_image", { worktreePath, relativePath })),
  /**
   * Saves the editor's text. `expected_hash` is the hash from the read; a file that changed since is
   * refused, and `None` overwrites it.
   */
  writeFile: (worktreePath: string, relativePath: string, content: string, expectedHash: string | null): Promise<Result<FileText, IpcError>> =>
    wrapResult(invoke<FileText>("write_file", { worktreePath, relativePath, content, expectedHash })),
  /** Opens the folder that holds the item in the system file manager. */
  revealInFileManager: (worktreePath: string, relativePath: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("reveal_in_file_manager", { worktreePath, relativePath })),
  /**
   * The two sides of one file's diff for a source: HEAD, the index, a commit or the base branch.
   * `original_path` is the old path of a renamed file.
   */
  readFileDiff: (worktreePath: string, relativePath: string, originalPath: string | null, source: DiffSource): Promise<Result<FileDiff, IpcError>> =>
    wrapResult(invoke<FileDiff>("read_file_diff", { worktreePath, relativePath, originalPath, source })),
  stageChange: (worktreePath: string, relativePath: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("stage_change", { worktreePath, relativePath })),
  stageChanges: (worktreePath: string, relativePaths: string[]): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("stage_changes", { worktreePath, relativePaths })),
  discardChanges: (worktreePath: string, relativePaths: string[]): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("discard_changes", { worktreePath, relativePaths })),
  unstageChange: (worktreePath: string, relativePath: string, originalPath: string | null): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("unstage_change", { worktreePath, relativePath, originalPath })),
  /**
   * Commits what is staged with the message the user wrote, or amends the last commit.
   * Amending a commit that is already on the remote needs `allow_pushed`: the user's yes.
   */
  commitChanges: (worktreePath: string, summary: string, description: string, amend: boolean, allowPushed: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("commit_changes", { worktreePath, summary, description, amend, allowPushed })),
  getLastCommitMessage: (worktreePath: string): Promise<Result<LastCommitMessage, IpcError>> =>
    wrapResult(invoke<LastCommitMessage>("get_last_commit_message", { worktreePath })),
  /** A commit message written by the user's agent CLI from what is staged. */
  draftCommitMessage: (worktreePath: string): Promise<Result<DraftedMessage, IpcError>> =>
    wrapResult(invoke<DraftedMessage>("draft_commit_message", { worktreePath })),
  getBranchSync: (worktreePath: string): Promise<Result<BranchSync, IpcError>> =>
    wrapResult(invoke<BranchSync>("get_branch_sync", { worktreePath })),
  /** Pushes the worktree's branch, publishing it first when it has no upstream. Never forces. */
  pushBranch: (worktreePath: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("push_branch", { worktreePath })),
  /**
   * Reads the remote's refs only, so that the count of commits behind is current. The screen asks
   * for it about once a minute.
   */
  fetchRemote: (worktreePath: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("fetch_remote", { worktreePath })),
  /** Brings the upstream's commits into the branch: a fast-forward, or a rebase that is undone on conflict. */
  pullBranch: (worktreePath: string, kind: PullKind): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("pull_branch", { worktreePath, kind })),
  /**
   * Replaces the remote's copy of the branch, guarded by a lease. Only for a branch whose history
   * was rewritten here. The interface confirms first.
   */
  forcePushBranch: (worktreePath: string, upstreamCommit: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("force_push_branch", { worktreePath, upstreamCommit })),
  listCommits: (worktreePath: string, limit: number): Promise<Result<CommitEntry[], IpcError>> =>
    wrapResult(invoke<CommitEntry[]>("list_commits", { worktreePath, limit })),
  /** The files one commit touched, against its first parent. */
  listCommitFiles: (worktreePath: string, hash: string): Promise<Result<CommitFile[], IpcError>> =>
    wrapResult(invoke<CommitFile[]>("list_commit_files", { worktreePath, hash })),
  /** Opens a link in the browser. Only `https` links are opened. */
  openLink: (url: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("open_link", { url })),
  getPullRequest: (worktreePath: string): Promise<Result<PullRequest | null, IpcError>> =>
    wrapResult(invoke<PullRequest | null>("get_pull_request", { worktreePath })),
  /**
   * Removes the worktree of a branch whose pull request is merged, and the branch with it.
   * GitHub is asked here, not trusted from the screen: the pull request must be merged, and the
   * branch is deleted only if it still points at the commit that was merged. Uncommitted changes
   * stop it, as in any safe removal.
   */
  cleanUpMergedWorktree: (repoId: string, worktreePath: string): Promise<Result<RemoveWorktreeResult, IpcError>> =>
    wrapResult(invoke<RemoveWorktreeResult>("clean_up_merged_worktree", { repoId, worktreePath })),
  /** The log of the GitHub Actions job a check points at. Only its end is returned. */
  getCheckLog: (worktreePath: string, detailsUrl: string, failedOnly: boolean): Promise<Result<CheckLog, IpcError>> =>
    wrapResult(invoke<CheckLog>("get_check_log", { worktreePath, detailsUrl, failedOnly })),
  getPullRequestFiles: (worktreePath: string, number: number, head: string, page: number): Promise<Result<PullRequestFilePage, IpcError>> =>
    wrapResult(invoke<PullRequestFilePage>("get_pull_request_files", { worktreePath, number, head, page })),
  getPullRequestDiscussion: (worktreePath: string, number: number): Promise<Result<Discussion, IpcError>> =>
    wrapResult(invoke<Discussion>("get_pull_request_discussion", { worktreePath, number })),
  commentOnPullRequest: (worktreePath: string, number: number, body: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("comment_on_pull_request", { worktreePath, number, body })),
  replyToReviewThread: (worktreePath: string, threadId: string, body: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("reply_to_review_thread", { worktreePath, threadId, body })),
  resolveReviewThread: (worktreePath: string, threadId: string, resolved: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("resolve_review_thread", { worktreePath, threadId, resolved })),
  getMergeMethods: (worktreePath: string): Promise<Result<MergeMethod[], IpcError>> =>
    wrapResult(invoke<MergeMethod[]>("get_merge_methods", { worktreePath })),
  runPullRequestAction: (worktreePath: string, number: number, action: PullRequestAction, expectedHead: string | null): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("run_pull_request_action", { worktreePath, number, action, expectedHead })),
  getGithubAccount: (worktreePath: string | null): Promise<Result<GitHubAccount, IpcError>> =>
    wrapResult(invoke<GitHubAccount>("get_github_account", { worktreePath })),
  createGithubRemote: (worktreePath: string, request: CreateRemoteRequest): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("create_github_remote", { worktreePath, request })),
  getPullRequestForm: (worktreePath: string): Promise<Result<PullRequestForm, IpcError>> =>
    wrapResult(invoke<PullRequestForm>("get_pull_request_form", { worktreePath })),
  draftPullRequestText: (worktreePath: string, base: string): Promise<Result<DraftedPullRequest, IpcError>> =>
    wrapResult(invoke<DraftedPullRequest>("draft_pull_request_text", { worktreePath, base })),
  createPullRequest: (worktreePath: string, request: CreatePullRequestRequest): Promise<Result<CreatedPullRequest, IpcError>> =>
    wrapResult(invoke<CreatedPullRequest>("create_pull_request", { worktreePath, request })),
  /**
   * Watches this worktree, and stops watching the previous one. `None` only stops. The changed
   * files are read here too and sent to the screen as they change.
   */
  watchWorktree: (worktreePath: string | null): Promise<Result<WorktreeChangesChanged | null, IpcError>> =>
    wrapResult(invoke<WorktreeChangesChanged | null>("watch_worktree", { worktreePath })),
  /**
   * Reads the changes of the worktree on screen again now, after the screen changed something on
   * disk. A new version goes out even when the list is the same: a diff on screen may be stale.
   * A worktree that is not on screen has nothing to read for, so it is a no-op.
   */
  refreshChanges: (worktreePath: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("refresh_changes", { worktreePath })),
  /**
   * The plan limits the settings ask for. Nothing is read while the footer's limits are off.
   * `force` skips the cache: used on refresh.
   */
  getPlanUsage: (force: boolean): Promise<Result<PlanUsage[], IpcError>> =>
    wrapResult(invoke<PlanUsage[]>("get_plan_usage", { force })),
  getUpdateStatus: (): Promise<Result<UpdateStatus, IpcError>> =>
    wrapResult(invoke<UpdateStatus>("get_update_status", {})),
  /** Looks for a newer version now. A failed check comes back as the status, not as an error. */
  checkForUpdates: (): Promise<Result<UpdateStatus, IpcError>> =>
    wrapResult(invoke<UpdateStatus>("check_for_updates", {})),
  /** Downloads and installs the version the last check found. */
  installUpdate: (): Promise<Result<UpdateStatus, IpcError>> =>
    wrapResult(invoke<UpdateStatus>("install_update", {})),
  /**
   * Restarts Tarn so the installed version runs. Terminals inside the app close with it; the
   * daemon's keep running, and the new version rejoins them.
   */
  restartToUpdate: (): Promise<void> =>
    invoke<void>("restart_to_update", {}),
  /** Every worktree's team: its members and lines, and the state of each worker among them. */
  teamSnapshot: (): Promise<Result<TeamSnapshot, IpcError>> =>
    wrapResult(invoke<TeamSnapshot>("team_snapshot", {})),
  teamAddMember: (member: NewTeamMember): Promise<Result<TeamMember, IpcError>> =>
    wrapResult(invoke<TeamMember>("team_add_member", { member })),
  teamSetParent: (memberId: string, parentId: string | null): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_parent", { memberId, parentId })),
  teamSetOrchestrator: (memberId: string, orchestrator: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_orchestrator", { memberId, orchestrator })),
  teamSetRole: (memberId: string, role: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_role", { memberId, role })),
  teamSetTask: (memberId: string, task: string, acceptance: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_task", { memberId, task, acceptance })),
  /** Removes a member. Returns the terminal session it ran in, if any, so the screen can close that terminal. */
  teamDismissMember: (memberId: string): Promise<Result<string | null, IpcError>> =>
    wrapResult(invoke<string | null>("team_dismiss_member", { memberId })),
  teamSetLinked: (a: string, b: string, linked: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_linked", { a, b, linked })),
  /** Sets what a member waits for. Only a member whose task has not started may change it. */
  teamSetDependencies: (memberId: string, dependsOn: string[]): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_dependencies", { memberId, dependsOn })),
  teamSetExpanded: (memberId: string, expanded: boolean): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_set_expanded", { memberId, expanded })),
  /**
   * Creates a note, or replaces its text when the note still reads `expected` (None for a new note). Returns false and
   * writes nothing when the note moved on meanwhile, so the screen keeps the text it has and shows the current one.
   */
  teamNoteSave: (worktree: string, name: string, expected: string | null, content: string): Promise<Result<boolean, IpcError>> =>
    wrapResult(invoke<boolean>("team_note_save", { worktree, name, expected, content })),
  teamNoteDelete: (worktree: string, name: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_note_delete", { worktree, name })),
  teamNoteLink: (worktree: string, name: string, memberId: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_note_link", { worktree, name, memberId })),
  teamNoteUnlink: (worktree: string, name: string, memberId: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("team_note_unlink", { worktree, name, memberId })),
  /** The progress of the workers a bot's thread started: `origin` is that thread's session. */
  teamWorkerProgress: (origin: string): Promise<Result<WorkerProgress[], IpcError>> =>
    wrapResult(invoke<WorkerProgress[]>("team_worker_progress", { origin })),
  /** The changes a turn made, kept with the report that ended it. None when no summary was kept for that message. */
  teamTurnChanges: (messageId: string): Promise<Result<TurnChanges | null, IpcError>> =>
    wrapResult(invoke<TurnChanges | null>("team_turn_changes", { messageId })),
  /** The questions of a worktree's team, each with the state it shows now. */
  teamQueries: (worktree: string): Promise<Result<QueryView[], IpcError>> =>
    wrapResult(invoke<QueryView[]>("team_queries", { worktree })),
  /** Stops the engine install under way, which then fails with "the engine install was cancelled"; nothing happens when none runs. */
  browserEngineCancel: (): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("browser_engine_cancel", {})),
  /** What this start repaired by itself (a damaged app database moved aside), for the window to show once. */
  startupNotices: (): Promise<Result<StartupNotice[], IpcError>> =>
    wrapResult(invoke<StartupNotice[]>("startup_notices", {})),
  /**
   * Takes every waiting message out of the queue at once, so no further answer starts; answers how many
   * went.
   */
  botsQueueClear: (id: string, thread: string): Promise<Result<number, IpcError>> =>
    wrapResult(invoke<number>("bots_queue_clear", { id, thread })),
  /**
   * Asks again for a member's answer that failed: the failure leaves the conversation and the member
   * answers anew (who answers is decided again when that was what failed). The channel's events go out
   * as for a message; refused while the channel answers.
   */
  channelsRetry: (id: string, message: string): Promise<Result<null, IpcError>> =>
    wrapResult(invoke<null>("channels_retry", { id, message })),
  /**
   * What the diff view draws of read_file_diff's two sides: the changed lines with three unchanged
   * lines around each, and the longer unchanged stretches between as counts of lines.
   */
  readDrawnDiff: (worktreePath: string, relativePath: string, originalPath: string | null, source: DiffSource): Promise<Result<DrawnDiff, IpcError>> =>
    wrapResult(invoke<DrawnDiff>("read_drawn_diff", { worktreePath, relativePath, originalPath, source })),
};

/** Every command call as the backend receives it: the name and the payload, by its keys. */
export type CommandCall =
  | [command: "app_info", args: Record<string, never>]
  | [command: "remote_hosts", args: Record<string, never>]
  | [command: "remote_host_save", args: { id: string | null; label: string; alias: string; serverDirectory: string | null }]
  | [command: "remote_host_remove", args: { id: string }]
  | [command: "remote_host_probe", args: { id: string }]
  | [command: "remote_host_setup_check", args: { alias: string }]
  | [command: "remote_host_setup_install", args: { alias: string; packages: HostSetupPackage[] }]
  | [command: "remote_host_setup_open_install", args: { alias: string; packages: HostSetupPackage[]; cols: number; rows: number; onOutput: string }]
  | [command: "remote_checkouts", args: Record<string, never>]
  | [command: "remote_project_import", args: { hostId: string; path: string; scopeId: string | null }]
  | [command: "remote_project_clone", args: { hostId: string; url: string; scopeId: string | null }]
  | [command: "remote_create_project_worktree", args: { repoId: string; hostId: string; base: string; branch: string }]
  | [command: "remote_preview_start", args: { hostId: string; remotePort: number }]
  | [command: "remote_previews", args: Record<string, never>]
  | [command: "remote_preview_stop", args: { id: string }]
  | [command: "remote_worktree_ports", args: { worktreePath: string }]
  | [command: "remote_worktree_preview_open", args: { worktreePath: string; port: number }]
  | [command: "remote_terminal_write", args: { sessionId: string; data: string }]
  | [command: "remote_terminal_ack", args: { sessionId: string; seq: number }]
  | [command: "remote_terminal_resize", args: { sessionId: string; cols: number; rows: number }]
  | [command: "remote_terminal_close", args: { sessionId: string }]
  | [command: "remote_host_terminal_open", args: { hostId: string; cols: number; rows: number; onOutput: string }]
  | [command: "remote_host_preview_open", args: { id: string; hostId: string }]
  | [command: "remote_host_preview_open_external", args: { id: string; hostId: string }]
  | [command: "performance_status", args: Record<string, never>]
  | [command: "performance_set_active", args: { active: boolean }]
  | [command: "performance_live_connection", args: Record<string, never>]
  | [command: "performance_copy_live_connection", args: { generation: number }]
  | [command: "performance_ui_delay", args: { generation: number; delayMs: number }]
  | [command: "performance_ui_observations", args: { generation: number; observations: UiObservationInput[] }]
  | [command: "performance_export", args: Record<string, never>]
  | [command: "performance_discard", args: { generation: number }]
  | [command: "bots_chatgpt_status", args: Record<string, never>]
  | [command: "bots_chatgpt_sign_in", args: Record<string, never>]
  | [command: "bots_chatgpt_sign_out", args: Record<string, never>]
  | [command: "bots_list", args: Record<string, never>]
  | [command: "bots_models", args: { provider: string }]
  | [command: "bots_message_previews", args: Record<string, never>]
  | [command: "bots_create", args: { bot: NewBot }]
  | [command: "bots_get", args: { id: string }]
  | [command: "bots_conversation", args: { id: string; thread: string }]
  | [command: "bots_conversation_page", args: { conversation: string; before: string | null; around: string | null; after: string | null; limit: number }]
  | [command: "bots_activity", args: { conversation: string; after: number | null; replyIds: string[] }]
  | [command: "bots_connections", args: { botId: string; request: ConnectionAction }]
  | [command: "bots_triggers", args: { botId: string; request: TriggerRequest }]
  | [command: "bots_chat", args: { id: string; thread: string; text: string }]
  | [command: "bots_update_instructions", args: { id: string; instructions: string }]
  | [command: "bots_update_profile", args: { id: string; profile: BotProfile }]
  | [command: "bots_delete", args: { id: string }]
  | [command: "bots_delete_impact", args: { id: string }]
  | [command: "bots_grants", args: { id: string }]
  | [command: "bots_approve_access", args: { id: string; thread: string; messageId: string }]
  | [command: "bots_deny_access", args: { id: string; thread: string; messageId: string }]
  | [command: "bots_revoke_access", args: { id: string; repoId: string }]
  | [command: "bots_workers", args: { id: string }]
  | [command: "bots_work", args: { bot: string; origin: string | null }]
  | [command: "bots_update_setup", args: { id: string; setup: BotSetup }]
  | [command: "bots_default_project", args: { id: string }]
  | [command: "bots_set_default_project", args: { id: string; projectId: string | null }]
  | [command: "bots_approval_mode", args: { id: string }]
  | [command: "bots_set_approval_mode", args: { id: string; mode: ApprovalMode }]
  | [command: "bots_jev_status", args: Record<string, never>]
  | [command: "bots_jev_save_key", args: { key: string }]
  | [command: "bots_jev_clear_key", args: Record<string, never>]
  | [command: "bots_jev_test", args: Record<string, never>]
  | [command: "bots_allowed_commands", args: { id: string }]
  | [command: "bots_execution_settings", args: { bot: string }]
  | [command: "bots_execution_set_mode", args: { bot: string; mode: ExecutionMode }]
  | [command: "bots_execution_host_grant", args: { bot: string; hostId: string; change: HostGrantChange; taskId: string | null }]
  | [command: "bots_allow_commands", args: { id: string; patterns: string[] }]
  | [command: "bots_disallow_command", args: { id: string; pattern: string }]
  | [command: "bots_running_commands", args: { id: string }]
  | [command: "bots_stop_command", args: { id: string; session: string }]
  | [command: "bots_memory", args: { id: string }]
  | [command: "bots_memory_save", args: { id: string; text: string }]
  | [command: "bots_home_list", args: { id: string }]
  | [command: "bots_home_read", args: { id: string; file: BotHomeFile }]
  | [command: "bots_home_save", args: { id: string; file: BotHomeFile; expected: string; text: string }]
  | [command: "bots_home_save_reply", args: { id: string; thread: string; message: string; name: string }]
  | [command: "bots_threads", args: { id: string }]
  | [command: "bots_thread_create", args: { id: string }]
  | [command: "bots_thread_rename", args: { id: string; thread: string; title: string }]
  | [command: "bots_thread_delete", args: { id: string; thread: string }]
  | [command: "bots_stop", args: { id: string; thread: string }]
  | [command: "bots_turns", args: { id: string; thread: string }]
  | [command: "bots_queue_send", args: { id: string; thread: string; turn: string; text: string }]
  | [command: "bots_send_image", args: { id: string; thread: string; turn: string; text: string; image: ImageUpload }]
  | [command: "bots_read_image", args: { id: string; thread: string; image: string }]
  | [command: "bots_save_image", args: { id: string; thread: string; image: string }]
  | [command: "bots_stop_and_send", args: { id: string; thread: string; stopTurn: string | null; turn: string; text: string }]
  | [command: "bots_stop_turn", args: { id: string; thread: string; turn: string }]
  | [command: "bots_queue_cancel", args: { id: string; thread: string; turn: string }]
  | [command: "bots_retry", args: { id: string; thread: string; turn: string }]
  | [command: "bots_queue_run", args: { id: string; thread: string }]
  | [command: "channels_stop", args: { id: string }]
  | [command: "bots_skills", args: { id: string }]
  | [command: "bots_skills_inventory", args: { id: string }]
  | [command: "bots_skill_preview", args: { id: string; path: string }]
  | [command: "bots_skill_inspect", args: { id: string; name: string }]
  | [command: "bots_skill_install_reviewed", args: { id: string; path: string; name: string; digest: string }]
  | [command: "bots_skill_set_enabled", args: { id: string; name: string; enabled: boolean }]
  | [command: "bots_skill_add", args: { id: string; path: string }]
  | [command: "bots_skill_remove", args: { id: string; name: string }]
  | [command: "bots_catalog", args: { botId: string | null; request: CatalogRequest }]
  | [command: "bots_mcp_servers", args: { id: string }]
  | [command: "bots_mcp_review", args: { id: string; config: string }]
  | [command: "bots_mcp_add_reviewed", args: { id: string; config: string; digest: string }]
  | [command: "bots_mcp_probe", args: { id: string; name: string }]
  | [command: "bots_mcp_remove", args: { id: string; name: string }]
  | [command: "bots_mcp_rules", args: { bot: string }]
  | [command: "bots_mcp_set_rule", args: { bot: string; server: string; mode: RuleMode; tools: string[] }]
  | [command: "bots_mcp_pending", args: { bot: string; conversation: ConversationRef }]
  | [command: "bots_mcp_answer", args: { answer: McpAnswer }]
  | [command: "channels_update_members", args: { id: string; members: string[] }]
  | [command: "channels_delete", args: { id: string }]
  | [command: "channels_list", args: Record<string, never>]
  | [command: "channels_create", args: { channel: NewChannel }]
  | [command: "channels_conversation", args: { id: string }]
  | [command: "channels_chat", args: { id: string; text: string }]
  | [command: "browser_open", args: { url: string | null }]
  | [command: "browser_navigate", args: { url: string }]
  | [command: "browser_back", args: Record<string, never>]
  | [command: "browser_forward", args: Record<string, never>]
  | [command: "browser_reload", args: { ignoreCache: boolean }]
  | [command: "browser_stop", args: Record<string, never>]
  | [command: "browser_state", args: Record<string, never>]
  | [command: "browser_pages", args: Record<string, never>]
  | [command: "browser_thumbnails", args: Record<string, never>]
  | [command: "browser_page_new", args: { worktreePath: string; url: string | null }]
  | [command: "browser_page_show", args: { page: number }]
  | [command: "browser_page_close", args: { page: number }]
  | [command: "browser_place", args: { page: number; x: number; y: number; width: number; height: number }]
  | [command: "browser_hide", args: Record<string, never>]
  | [command: "browser_page_state", args: { page: number }]
  | [command: "browser_page_detach", args: { page: number }]
  | [command: "browser_page_attach", args: { page: number }]
  | [command: "browser_page_assign_agent", args: { page: number }]
  | [command: "browser_page_take_control", args: { page: number }]
  | [command: "browser_page_hand_back", args: { page: number }]
  | [command: "browser_page_recording_state", args: { page: number }]
  | [command: "browser_page_recording_start", args: { page: number }]
  | [command: "browser_page_recording_stop", args: { page: number }]
  | [command: "browser_page_recording_discard", args: { page: number }]
  | [command: "browser_page_share", args: { page: number }]
  | [command: "browser_page_recording_save_skill", args: { page: number; bot: string | null; name: string; description: string; body: string }]
  | [command: "browser_close", args: Record<string, never>]
  | [command: "browser_engine_status", args: Record<string, never>]
  | [command: "browser_engine_install", args: { force: boolean }]
  | [command: "browser_engine_remove", args: Record<string, never>]
  | [command: "list_repos", args: Record<string, never>]
  | [command: "add_repo", args: { path: string; folderId: string | null }]
  | [command: "create_project", args: { parentPath: string; name: string; folderId: string | null }]
  | [command: "remove_repo", args: { repoId: string }]
  | [command: "sidebar_icons_get", args: { kind: SidebarIconKind; ids: string[] }]
  | [command: "sidebar_icon_save", args: { kind: SidebarIconKind; id: string; data: string | null }]
  | [command: "list_worktrees", args: { repoId: string }]
  | [command: "create_worktree", args: { repoId: string; name: string; baseRef: string | null }]
  | [command: "remove_worktree", args: { repoId: string; worktreePath: string; force: boolean }]
  | [command: "repo_refs", args: { repoId: string }]
  | [command: "list_folders", args: Record<string, never>]
  | [command: "create_folder", args: { name: string; parentId: string | null; sourcePath: string | null }]
  | [command: "preview_linked_folder", args: { path: string }]
  | [command: "rescan_linked_folder", args: { folderId: string }]
  | [command: "unlink_folder", args: { folderId: string }]
  | [command: "rename_folder", args: { folderId: string; name: string }]
  | [command: "move_folder", args: { folderId: string; parentId: string | null }]
  | [command: "delete_folder", args: { folderId: string }]
  | [command: "set_folder_collapsed", args: { folderId: string; collapsed: boolean }]
  | [command: "move_repo", args: { repoId: string; folderId: string | null }]
  | [command: "create_terminal", args: { worktreePath: string; command: string | null; cols: number; rows: number; memberId: string | null }]
  | [command: "list_terminals", args: Record<string, never>]
  | [command: "pty_daemon_status", args: Record<string, never>]
  | [command: "pty_daemon_memory", args: Record<string, never>]
  | [command: "hibernate_terminal", args: { id: string }]
  | [command: "restore_terminal", args: { id: string }]
  | [command: "agent_launch_line", args: { harness: HarnessId }]
  | [command: "prepare_quit", args: { keepSessions: boolean }]
  | [command: "terminal_attach", args: { id: string; onOutput: string; drawn: number | null }]
  | [command: "write_terminal", args: { id: string; data: string }]
  | [command: "resize_terminal", args: { id: string; cols: number; rows: number }]
  | [command: "mark_agent_seen", args: { id: string }]
  | [command: "close_terminal", args: { id: string }]
  | [command: "agent_catalog", args: Record<string, never>]
  | [command: "agent_presets", args: Record<string, never>]
  | [command: "hook_status", args: { harness: HarnessId }]
  | [command: "hub_status", args: Record<string, never>]
  | [command: "install_hooks", args: { harness: HarnessId }]
  | [command: "remove_hooks", args: { harness: HarnessId }]
  | [command: "write_agent_prompt", args: { prompt: string }]
  | [command: "prepare_agent_prompt", args: { worktreePath: string; prompt: string }]
  | [command: "get_config", args: Record<string, never>]
  | [command: "update_config", args: { config: AppConfig }]
  | [command: "list_shells", args: Record<string, never>]
  | [command: "open_config_file", args: Record<string, never>]
  | [command: "list_directory", args: { worktreePath: string; relativePath: string }]
  | [command: "search_worktree_files", args: { worktreePath: string; directory: string; query: string; includeIgnored: boolean; includeHidden: boolean }]
  | [command: "create_worktree_path", args: { worktreePath: string; directory: string; name: string; folder: boolean }]
  | [command: "rename_worktree_file", args: { worktreePath: string; relativePath: string; name: string }]
  | [command: "delete_worktree_file", args: { worktreePath: string; relativePath: string }]
  | [command: "read_file", args: { worktreePath: string; relativePath: string }]
  | [command: "read_file_image", args: { worktreePath: string; relativePath: string }]
  | [command: "write_file", args: { worktreePath: string; relativePath: string; content: string; expectedHash: string | null }]
  | [command: "reveal_in_file_manager", args: { worktreePath: string; relativePath: string }]
  | [command: "read_file_diff", args: { worktreePath: string; relativePath: string; originalPath: string | null; source: DiffSource }]
  | [command: "stage_change", args: { worktreePath: string; relativePath: string }]
  | [command: "stage_changes", args: { worktreePath: string; relativePaths: string[] }]
  | [command: "discard_changes", args: { worktreePath: string; relativePaths: string[] }]
  | [command: "unstage_change", args: { worktreePath: string; relativePath: string; originalPath: string | null }]
  | [command: "commit_changes", args: { worktreePath: string; summary: string; description: string; amend: boolean; allowPushed: boolean }]
  | [command: "get_last_commit_message", args: { worktreePath: string }]
  | [command: "draft_commit_message", args: { worktreePath: string }]
  | [command: "get_branch_sync", args: { worktreePath: string }]
  | [command: "push_branch", args: { worktreePath: string }]
  | [command: "fetch_remote", args: { worktreePath: string }]
  | [command: "pull_branch", args: { worktreePath: string; kind: PullKind }]
  | [command: "force_push_branch", args: { worktreePath: string; upstreamCommit: string }]
  | [command: "list_commits", args: { worktreePath: string; limit: number }]
  | [command: "list_commit_files", args: { worktreePath: string; hash: string }]
  | [command: "open_link", args: { url: string }]
  | [command: "get_pull_request", args: { worktreePath: string }]
  | [command: "clean_up_merged_worktree", args: { repoId: string; worktreePath: string }]
  | [command: "get_check_log", args: { worktreePath: string; detailsUrl: string; failedOnly: boolean }]
  | [command: "get_pull_request_files", args: { worktreePath: string; number: number; head: string; page: number }]
  | [command: "get_pull_request_discussion", args: { worktreePath: string; number: number }]
  | [command: "comment_on_pull_request", args: { worktreePath: string; number: number; body: string }]
  | [command: "reply_to_review_thread", args: { worktreePath: string; threadId: string; body: string }]
  | [command: "resolve_review_thread", args: { worktreePath: string; threadId: string; resolved: boolean }]
  | [command: "get_merge_methods", args: { worktreePath: string }]
  | [command: "run_pull_request_action", args: { worktreePath: string; number: number; action: PullRequestAction; expectedHead: string | null }]
  | [command: "get_github_account", args: { worktreePath: string | null }]
  | [command: "create_github_remote", args: { worktreePath: string; request: CreateRemoteRequest }]
  | [command: "get_pull_request_form", args: { worktreePath: string }]
  | [command: "draft_pull_request_text", args: { worktreePath: string; base: string }]
  | [command: "create_pull_request", args: { worktreePath: string; request: CreatePullRequestRequest }]
  | [command: "watch_worktree", args: { worktreePath: string | null }]
  | [command: "refresh_changes", args: { worktreePath: string }]
  | [command: "get_plan_usage", args: { force: boolean }]
  | [command: "get_update_status", args: Record<string, never>]
  | [command: "check_for_updates", args: Record<string, never>]
  | [command: "install_update", args: Record<string, never>]
  | [command: "restart_to_update", args: Record<string, never>]
  | [command: "team_snapshot", args: Record<string, never>]
  | [command: "team_add_member", args: { member: NewTeamMember }]
  | [command: "team_set_parent", args: { memberId: string; parentId: string | null }]
  | [command: "team_set_orchestrator", args: { memberId: string; orchestrator: boolean }]
  | [command: "team_set_role", args: { memberId: string; role: string }]
  | [command: "team_set_task", args: { memberId: string; task: string; acceptance: string }]
  | [command: "team_dismiss_member", args: { memberId: string }]
  | [command: "team_set_linked", args: { a: string; b: string; linked: boolean }]
  | [command: "team_set_dependencies", args: { memberId: string; dependsOn: string[] }]
  | [command: "team_set_expanded", args: { memberId: string; expanded: boolean }]
  | [command: "team_note_save", args: { worktree: string; name: string; expected: string | null; content: string }]
  | [command: "team_note_delete", args: { worktree: string; name: string }]
  | [command: "team_note_link", args: { worktree: string; name: string; memberId: string }]
  | [command: "team_note_unlink", args: { worktree: string; name: string; memberId: string }]
  | [command: "team_worker_progress", args: { origin: string }]
  | [command: "team_turn_changes", args: { messageId: string }]
  | [command: "team_queries", args: { worktree: string }]
  | [command: "browser_engine_cancel", args: Record<string, never>]
  | [command: "startup_notices", args: Record<string, never>]
  | [command: "bots_queue_clear", args: { id: string; thread: string }]
  | [command: "channels_retry", args: { id: string; message: string }]
  | [command: "read_drawn_diff", args: { worktreePath: string; relativePath: string; originalPath: string | null; source: DiffSource }];

/** One entry per typed event, by binding name. */
export const events = {
  agentStatusChanged: eventEntry<AgentStatusChanged>("agent-status-changed"),
  botActivityChanged: eventEntry<BotActivityChanged>("bot-activity-changed"),
  botCommandsChanged: eventEntry<BotCommandsChanged>("bot-commands-changed"),
  botConnectionsChanged: eventEntry<BotConnectionsChanged>("bot-connections-changed"),
  botReplyDelta: eventEntry<BotReplyDelta>("bot-reply-delta"),
  botTurnsChanged: eventEntry<BotTurnsChanged>("bot-turns-changed"),
  browserAgentActivity: eventEntry<BrowserAgentActivity>("browser-agent-activity"),
  browserAgentReleased: eventEntry<BrowserAgentReleased>("browser-agent-released"),
  browserControlChanged: eventEntry<BrowserControlChanged>("browser-control-changed"),
  browserEngineProgress: eventEntry<BrowserEngineProgress>("browser-engine-progress"),
  browserPagesChanged: eventEntry<BrowserPagesChanged>("browser-pages-changed"),
  browserStateChanged: eventEntry<BrowserStateChanged>("browser-state-changed"),
  browserThumbnailChanged: eventEntry<BrowserThumbnailChanged>("browser-thumbnail-changed"),
  channelStatus: eventEntry<ChannelStatus>("channel-status"),
  chatGptAuthChanged: eventEntry<ChatGptAuthChanged>("chat-gpt-auth-changed"),
  chatMessageAdded: eventEntry<ChatMessageAdded>("chat-message-added"),
  configChanged: eventEntry<ConfigChanged>("config-changed"),
  mcpApprovalsChanged: eventEntry<McpApprovalsChanged>("mcp-approvals-changed"),
  teamChanged: eventEntry<TeamChanged>("team-changed"),
  terminalClosed: eventEntry<TerminalClosed>("terminal-closed"),
  terminalCreated: eventEntry<TerminalCreated>("terminal-created"),
  terminalExit: eventEntry<TerminalExit>("terminal-exit"),
  terminalOutputDropped: eventEntry<TerminalOutputDropped>("terminal-output-dropped"),
  terminalTitleChanged: eventEntry<TerminalTitleChanged>("terminal-title-changed"),
  updateStatusChanged: eventEntry<UpdateStatusChanged>("update-status-changed"),
  worktreeChanged: eventEntry<WorktreeChanged>("worktree-changed"),
  worktreeChangesChanged: eventEntry<WorktreeChangesChanged>("worktree-changes-changed"),
  worktreeCreated: eventEntry<WorktreeCreated>("worktree-created"),
};
