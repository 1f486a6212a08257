// The bot's skills in its drawer: each with its state, opened for review,
// switched on or off, removed; and a folder added only after the person has
// seen what install will write.
import { useCallback, useEffect, useState } from "react";
import { FolderPlus } from "lucide-react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { errorText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { toastError } from "../toasts/toasts";
import { useFirstRead } from "./drawer_reads";
import { skillsApi, type BotSkillPreview, type ManagedBotSkill } from "./skills_api";
import "./skills.css";

/// A skill shown for review: from a picked folder (installable) or installed.
interface Review {
  preview: BotSkillPreview;
  path: string | null;
}

function ReviewDialog({ review, onInstall, onClose }: { review: Review; onInstall: () => Promise<void>; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const install = async () => {
    setBusy(true);
    setError(null);
    try {
      await onInstall();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const { preview } = review;
  return (
    <Dialog
      title={review.path ? `Add the skill ${preview.name}` : `The skill ${preview.name}`}
      className="skill-review"
      onClose={onClose}
      primary={review.path ? { label: "Install skill", disabled: busy, run: () => void install() } : undefined}
    >
      {review.path && <p>From {review.path}</p>}
      <h4>Files</h4>
      <ul className="skill-files" aria-label="Skill files">
        {preview.files.map((f) => <li key={f}>{f}</li>)}
      </ul>
      <h4>SKILL.md</h4>
      <pre className="skill-markdown" aria-label="SKILL.md">{preview.markdown}</pre>
      <p className="skill-digest">Digest <code aria-label="Digest">{preview.digest}</code></p>
      {error && <p className="field-error" role="alert">{error}</p>}
      {!review.path && (
        <div className="dialog-buttons">
          <Button onClick={onClose}>Close</Button>
        </div>
      )}
    </Dialog>
  );
}

/// The drawer's skills section for the bot `botId`.
export function SkillsView({ botId }: { botId: string }) {
  const [skills, setSkills] = useState<ManagedBotSkill[] | null>(null);
  const [reading, setReading] = useState(true);
  const [review, setReview] = useState<Review | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const load = useCallback(() => {
    skillsApi.inventory(botId).then(setSkills, (e) => toastError("Could not read the bot's skills", errorText(e)))
      .finally(() => setReading(false));
  }, [botId]);
  useEffect(load, [load]);
  useFirstRead(!reading);

  const add = async () => {
    try {
      const path = await shell.pickFolder();
      if (!path) return;
      setReview({ preview: await skillsApi.preview(botId, path), path });
    } catch (e) {
      toastError("Could not read that skill folder", errorText(e));
    }
  };
  const install = async () => {
    if (!review?.path) return;
    setSkills(await skillsApi.installReviewed(botId, review.path, review.preview.name, review.preview.digest));
    setReview(null);
  };
  const inspect = async (name: string) => {
    try {
      setReview({ preview: await skillsApi.inspect(botId, name), path: null });
    } catch (e) {
      toastError("Could not read the skill", errorText(e));
    }
  };
  const toggle = async (name: string, enabled: boolean) => {
    try {
      setSkills(await skillsApi.setEnabled(botId, name, enabled));
    } catch (e) {
      toastError(enabled ? "Could not turn the skill on" : "Could not turn the skill off", errorText(e));
    }
  };
  const remove = async (name: string) => {
    try {
      await skillsApi.remove(botId, name);
      setRemoving(null);
      load();
    } catch (e) {
      toastError("Could not remove the skill", errorText(e));
    }
  };

  return (
    <section className="drawer-section" aria-label="Skills">
      <h3>Skills</h3>
      {/* The line the empty list takes, held while it is read. */}
      {skills === null && reading && <p className="hint">Loading skills…</p>}
      {skills && skills.length === 0 && <p className="hint">No skills yet.</p>}
      <ul className="skill-list">
        {skills?.map((s) => (
          <li key={`${s.name}-${s.enabled}`} className="skill-row" aria-label={s.name}>
            <label className="skill-toggle">
              <input type="checkbox" checked={s.enabled} aria-label={`Use ${s.name}`} onChange={(e) => void toggle(s.name, e.currentTarget.checked)} />
              <span className="skill-name">{s.name}</span>
            </label>
            <span className="skill-description">{s.description}</span>
            <span className="skill-actions">
              <Button variant="quiet" onClick={() => void inspect(s.name)}>View</Button>
              <Button variant="quiet" onClick={() => setRemoving(s.name)}>Remove</Button>
            </span>
          </li>
        ))}
      </ul>
      <div className="drawer-actions">
        <Button icon={FolderPlus} onClick={() => void add()}>Add from folder…</Button>
      </div>
      {review && <ReviewDialog review={review} onInstall={install} onClose={() => setReview(null)} />}
      {removing && (
        <Dialog title={`Remove ${removing}`} onClose={() => setRemoving(null)} primary={{ label: "Remove skill", variant: "danger", run: () => void remove(removing) }}>
          <p>The skill's folder and every file in it are deleted.</p>
        </Dialog>
      )}
    </section>
  );
}
