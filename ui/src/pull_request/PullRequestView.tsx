// One pull request, compact in the side panel or full size in the workspace
// with its Discussion, Files changed and Checks tabs.
import { useState } from "react";
import { useStore } from "../lib/store";
import { ChecksTab, openLink } from "./ChecksTab";
import { DiscussionTab } from "./DiscussionTab";
import { FilesTab } from "./FilesTab";
import { PullRequestActions } from "./PullRequestActions";
import type { PullRequest } from "./pr_api";
import { badge, checksSummary, discussionCount, reviewText, statusSentence } from "./pr_logic";
import { prStore } from "./pr_store";
import { CleanUpDialog } from "./RemoteDialogs";
import { Button } from "../components/Button";

export interface WorktreePlace { path: string; repoId: string; name: string; branch: string; isMain: boolean }

type Tab = "discussion" | "files" | "checks";

function StatusBlock({ pr, full, onTab }: { pr: PullRequest; full: boolean; onTab: (t: Tab) => void }) {
  const sentence = statusSentence(pr);
  const checks = checksSummary(pr.checks);
  return (
    <div className="pr-status">
      {sentence && <p className={sentence.error ? "field-error" : undefined} data-merge-state={pr.mergeState}>{sentence.text}</p>}
      <p><span className="hint">Review</span> {reviewText(pr)}</p>
      <p><span className="hint">Checks</span> <span className={`tone-${checks.tone}`} data-checks-summary>{checks.text}</span></p>
      {full && (
        <div className="row">
          <Button variant="link" onClick={() => onTab("checks")}>View checks</Button>
          {(pr.review === "reviewRequired" || pr.review === "changesRequested") && (
            <Button variant="link" onClick={() => onTab("discussion")}>View review</Button>
          )}
        </div>
      )}
    </div>
  );
}

function CleanUpOffer({ pr, place, onRemoved }: { pr: PullRequest; place: WorktreePlace; onRemoved?: () => void }) {
  const [open, setOpen] = useState(false);
  if (pr.state !== "merged" || place.isMain) return null;
  return (
    <div className="pr-cleanup">
      <p>This pull request is merged.</p>
      <Button onClick={() => setOpen(true)}>Clean up worktree</Button>
      {open && (
        <CleanUpDialog repoId={place.repoId} path={place.path} worktree={place.name} branch={place.branch || place.name}
          onClose={() => setOpen(false)} onRemoved={onRemoved} />
      )}
    </div>
  );
}

export function PullRequestView(props: {
  pr: PullRequest; place: WorktreePlace; full: boolean; reload: () => Promise<void>; onEditorOpened?: () => void;
  onRemoved?: () => void;
}) {
  const { pr, place, full } = props;
  const [tab, setTab] = useState<Tab>("discussion");
  const discussion = useStore(prStore.store).discussions[place.path]?.discussion ?? null;
  const branches = <p className="hint pr-branches">{pr.baseBranch} ← {pr.headBranch}</p>;
  const actions = <PullRequestActions path={place.path} pr={pr} full={full} onDone={props.reload} />;
  if (!full) {
    return (
      <div className="pr-view compact" data-pr={pr.number}>
        <p className="row"><strong>#{pr.number}</strong> <span className={`badge badge-${badge(pr).toLowerCase()}`}>{badge(pr)}</span></p>
        <p className="pr-title">{pr.title}</p>
        {branches}
        <StatusBlock pr={pr} full={false} onTab={setTab} />
        {actions}
        <CleanUpOffer pr={pr} place={place} onRemoved={props.onRemoved} />
      </div>
    );
  }
  const tabs: { id: Tab; label: string }[] = [
    { id: "discussion", label: `Discussion (${discussionCount(discussion)})` },
    { id: "files", label: "Files changed" },
    { id: "checks", label: `Checks (${pr.checks.length})` },
  ];
  return (
    <div className="pr-view full" data-pr={pr.number}>
      <header className="row">
        <h2>{pr.title} <span className="hint">#{pr.number}</span></h2>
        <Button onClick={() => void openLink(pr.url)}>Open on GitHub</Button>
      </header>
      <p className="row"><span className={`badge badge-${badge(pr).toLowerCase()}`}>{badge(pr)}</span></p>
      {branches}
      <StatusBlock pr={pr} full onTab={setTab} />
      <div role="tablist" aria-label="Show" className="row pr-tabs">
        {tabs.map((t) => (
          <Button key={t.id} type="button" role="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)}>{t.label}</Button>
        ))}
      </div>
      <div className="pr-tab-body">
        <div className="pr-tab-main">
          {tab === "discussion" && <DiscussionTab path={place.path} number={pr.number} />}
          {tab === "files" && <FilesTab path={place.path} number={pr.number} head={pr.headSha} onEditorOpened={props.onEditorOpened} />}
          {tab === "checks" && <ChecksTab path={place.path} pr={pr} branch={place.branch || pr.headBranch} />}
        </div>
        {tab !== "files" && (
          <aside className="pr-side">
            {actions}
            <CleanUpOffer pr={pr} place={place} onRemoved={props.onRemoved} />
          </aside>
        )}
      </div>
    </div>
  );
}
